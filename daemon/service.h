// Start-up and the accept loop of tarn-connector-daemon.
//
// The process that is started becomes the daemon (it does not fork itself
// into the background, and so must not be a process-group leader): it opens
// the system log, installs the child reaper, creates the listening socket at
// its fixed path with the owner of the fixed directory "/var/kqfs/hx" and mode
// 0666, detaches into a session of its own, changes to "/", closes its
// standard descriptors and accepts connections.  Each admitted connection is
// served by a forked connection process (request_loop.h); the parent only
// accepts, checks the caller, forks and closes.  Only peers running as user 0
// or as the owner of "/var/kqfs/hx" are admitted; others are disconnected
// without a reply, and a warning names them in the system log
// (refusal_log.h).
//
// The daemon writes only to the system log: at start-up, about refused
// callers, and in its audit mode (audit.h) about every changing request.
#ifndef TARN_DAEMON_SERVICE_H
#define TARN_DAEMON_SERVICE_H

namespace tarn::daemon {

// main of tarn-connector-daemon.  With any argument but -a it only handles
// options (daemon_options.h) and returns 0; without one, or with -a, it runs
// the daemon and returns 1 when start-up fails or the accept loop ends.
int daemon_main(int argc, char **argv);

// The child reaper: collects every finished child without blocking, keeping
// errno as it found it.
void sigchld_handler(int);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_SERVICE_H
