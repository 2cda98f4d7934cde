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
// The child gets the caller's environment and working directory, SIGCHLD
// unblocked again, and standard descriptors 0, 1 and 2 that are open: any of
// them the daemon does not hold (it closes them at start-up) or holds only
// close-on-exec is "/dev/null".  Every other descriptor of the daemon is
// close-on-exec and so never reaches the child.
#ifndef TARN_DAEMON_COMMAND_RUNNER_H
#define TARN_DAEMON_COMMAND_RUNNER_H

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace tarn::daemon {

// Blocks SIGCHLD for the life of the object and then restores the mask.
class SigchldBlock {
  public:
    SigchldBlock();
    ~SigchldBlock();
    SigchldBlock(const SigchldBlock &) = delete;
    SigchldBlock &operator=(const SigchldBlock &) = delete;

    // The mask in force before the block, which a child gets back.
    const sigset_t &previous() const { return previous_; }

  private:
    sigset_t previous_;
};

// Starts `argv[0]` (looked up on PATH when it holds no '/') with the
// null-terminated argument vector `argv`.  When `output_fd` is not -1 it
// becomes the child's standard output and, with `join_stderr`, its standard
// error too.  Returns the child's process id, or -1 when no child was created.
// The caller must hold a SigchldBlock from before this call until
// wait_for_child has returned.
pid_t start_child(const char *const argv[], const SigchldBlock &block, int output_fd = -1,
                  bool join_stderr = true);

// Waits for the child `pid` (retrying when interrupted); true with its wait
// status in `*status` once collected.
bool wait_for_child(pid_t pid, int *status);

enum class RunOutcome {
    kCollected,   // the command ran; its wait status is in *status
    kNotStarted,  // no child could be created
    kLost,        // the child's status could not be collected
};

// Runs the command `argv` to its end, its output going where the daemon's
// standard descriptors go (see above).
RunOutcome run_command(const char *const argv[], int *status);

// Runs a command and appends what it writes to its pipe to `output`, reading
// until end of file and then waiting for the command to end.  Returns 0 when
// the command was started and its output read to the end, 1 when it could not
// be started (`output` untouched) or the pipe could not be read.  The
// command's exit status does not change the result; callers that care pass
// `wait_status`, which receives the wait status, or -1 when it was lost.
//
// Command-line form: `command` runs under "/bin/sh -c"; only its standard
// output goes to the pipe (its standard error goes where the daemon's does).
int exec_command(const std::string &command, std::string &output);

// Argument-vector form: `program` (an absolute path) is started directly with
// `arguments` as its separate arguments; its standard output and standard
// error both go to the pipe.
int exec_command(const std::string &program, const std::vector<std::string> &arguments,
                 std::string &output, int *wait_status = nullptr);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_COMMAND_RUNNER_H
