// The command runner: the one place where the daemon starts a child process.
//
// A command is an argument vector; no shell is involved, so every argument
// reaches the program as one argument whatever characters it holds (the one
// exception, exec_command's command-line form, hands its line to "/bin/sh -c"
// and so must be given only text the daemon made safe for the shell).  The
// caller waits for the child with SIGCHLD blocked from before the fork until
// the child's status has been collected: connection processes inherit the
// daemon's child reaper, which would otherwise collect the child first.
//
// The child starts the same way whoever started the daemon and however: its
// whole environment is "PATH=/usr/sbin:/usr/bin:/sbin:/bin" and "LC_ALL=C"
// (nothing of the daemon's own), its creation mask 022, and it gets the caller's working directory,
// SIGCHLD unblocked again, and no descriptor but 0, 1 and 2, which are open: any of them the daemon
// does not hold (it closes them at start-up) or holds only close-on-exec is
// "/dev/null".  A command named without a '/' is looked up in the fixed PATH.
#ifndef TARN_DAEMON_COMMAND_RUNNER_H
#define TARN_DAEMON_COMMAND_RUNNER_H

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::daemon {

// How much of a command's output is kept (the rest is read and dropped): the
// listings the details table parses may be long (a block per storage pool, a
// line per mounted file system); what other commands say is at most looked
// at.
inline constexpr size_t kListingOutputLimit = 1 << 20;
inline constexpr size_t kCommandOutputLimit = 64 << 10;

// Closes every descriptor from `lowest` up.  Async-signal-safe, so a child
// may call it between fork and exec.
void close_descriptors_from(int lowest);

enum class RunOutcome {
    kCollected,   // the command ran; its wait status is in *status
    kNotStarted,  // no child could be created
    kLost,        // the child's status could not be collected
};

// Runs the command `argv` to its end, its output going where the daemon's
// standard descriptors go (see above).
RunOutcome run_command(const char *const argv[], int *status);

// Runs a command and appends what it writes to its pipe to `output`, reading
// until end of file and then waiting for the command to end.  Of the output
// at most `limit` bytes are appended; when there is more, the rest is read and
// dropped, and so is a last line the limit cuts, so that a reader never sees
// half a line.  Returns 0 when the command was started and its output read to
// the end, 1 when it could not be started (`output` untouched) or the pipe
// could not be read.  The command's exit status does not change the result;
// callers that care pass `wait_status`, which receives the wait status, or -1
// when it was lost.
//
// Command-line form: `command` runs under "/bin/sh -c"; only its standard
// output goes to the pipe (its standard error goes where the daemon's does).
int exec_command(const std::string &command, std::string &output,
                 size_t limit = kListingOutputLimit);

// Argument-vector form: `program` (an absolute path) is started directly with
// `arguments` as its separate arguments; its standard output and standard
// error both go to the pipe.
int exec_command(const std::string &program, const std::vector<std::string> &arguments,
                 std::string &output, int *wait_status = nullptr,
                 size_t limit = kCommandOutputLimit);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_COMMAND_RUNNER_H
