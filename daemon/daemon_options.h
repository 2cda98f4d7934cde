// The command line of tarn-connector-daemon.
//
// Without arguments, or with nothing but -a, the program becomes the daemon
// (-a: with the audit of audit.h).  Any other command line only handles its
// options and ends the program with status 0, without starting the daemon:
// -v prints the build stamp once for each -v; --help prints the help and
// --version the version, both on standard output; any other option gives
// the option parser's diagnostic and "Usage: <argv[0]> [-v]" on standard
// error and ends the handling there; arguments that are no options print
// nothing.
#ifndef TARN_DAEMON_DAEMON_OPTIONS_H
#define TARN_DAEMON_DAEMON_OPTIONS_H

namespace tarn::daemon {

struct DaemonOptions {
    bool audit = false;  // -a
};

// True when the daemon is to start, with `*options` as the command line
// says; false when the command line was handled and the program is to exit
// with status 0.
bool read_daemon_options(int argc, char **argv, DaemonOptions *options);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_DAEMON_OPTIONS_H
