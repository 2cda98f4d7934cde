#include "command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tarn::daemon {

SigchldBlock::SigchldBlock() {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &previous_);
}

SigchldBlock::~SigchldBlock() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// In the child: makes descriptor `fd` (0, 1 or 2) an open descriptor that
// survives exec, on "/dev/null" unless it already is one.
void ensure_standard_fd(int fd) {
    int flags = fcntl(fd, F_GETFD);
    if (flags != -1 && (flags & FD_CLOEXEC) == 0) return;
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
    }
}

}  // namespace

pid_t start_child(const char *const argv[], const SigchldBlock &block, int output_fd) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here to exec.
    if (output_fd >= 0) {
        dup2(output_fd, STDOUT_FILENO);
        dup2(output_fd, STDERR_FILENO);
    }
    for (int fd = 0; fd <= 2; ++fd) ensure_standard_fd(fd);
    sigprocmask(SIG_SETMASK, &block.previous(), nullptr);
    execvp(argv[0], const_cast<char *const *>(argv));
    _exit(127);
}

bool wait_for_child(pid_t pid, int *status) {
    for (;;) {
        if (waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

RunOutcome run_command(const char *const argv[], int *status) {
    SigchldBlock block;
    pid_t pid = start_child(argv, block);
    if (pid < 0) return RunOutcome::kNotStarted;
    return wait_for_child(pid, status) ? RunOutcome::kCollected : RunOutcome::kLost;
}

}  // namespace tarn::daemon
