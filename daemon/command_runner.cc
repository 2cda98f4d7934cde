#include "command_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "tarn/unique_fd.h"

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

pid_t start_child(const char *const argv[], const SigchldBlock &block, int output_fd,
                  bool join_stderr) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    // The child: only async-signal-safe calls from here to exec.
    if (output_fd >= 0) {
        // The daemon runs with its standard descriptors closed, so the pipe
        // may itself be descriptor 0, 1 or 2: move it above them first.
        int out = fcntl(output_fd, F_DUPFD_CLOEXEC, 3);
        dup2(out, STDOUT_FILENO);
        if (join_stderr) dup2(out, STDERR_FILENO);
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

namespace {

// Runs `argv` with its standard output (and, with `join_stderr`, its
// standard error) on a pipe that is read into `output`.
int capture_output(const char *const argv[], bool join_stderr, std::string &output,
                   int *wait_status) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 1;
    tarn::UniqueFd reader(ends[0]), writer(ends[1]);
    SigchldBlock block;
    pid_t pid = start_child(argv, block, writer.get(), join_stderr);
    if (pid < 0) return 1;
    writer.reset();
    bool read_failed = false;
    char chunk[512];
    for (;;) {
        ssize_t n = read(reader.get(), chunk, sizeof chunk);
        if (n > 0) {
            output.append(chunk, static_cast<size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_failed = true;
            break;
        }
    }
    reader.reset();
    int status = 0;
    bool collected = wait_for_child(pid, &status);
    if (wait_status != nullptr) *wait_status = collected ? status : -1;
    return read_failed ? 1 : 0;
}

}  // namespace

int exec_command(const std::string &command, std::string &output) {
    const char *const argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    return capture_output(argv, false, output, nullptr);
}

int exec_command(const std::string &program, const std::vector<std::string> &arguments,
                 std::string &output, int *wait_status) {
    std::vector<const char *> argv;
    argv.push_back(program.c_str());
    for (const std::string &a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return capture_output(argv.data(), true, output, wait_status);
}

}  // namespace tarn::daemon
