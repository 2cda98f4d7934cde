#include "command_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "tarn/unique_fd.h"

namespace tarn::daemon {

void close_descriptors_from(int lowest) {
    if (close_range(static_cast<unsigned>(lowest), ~0U, 0) == 0) return;
    // A kernel without close_range: every number up to the limit.
    rlimit limit{};
    int end = 1 << 16;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(end))
        end = static_cast<int>(limit.rlim_cur);
    for (int fd = lowest; fd < end; ++fd) close(fd);
}

namespace {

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

SigchldBlock::SigchldBlock() {
    sigset_t chld;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    sigprocmask(SIG_BLOCK, &chld, &previous_);
}

SigchldBlock::~SigchldBlock() {
    sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

constexpr char kPathVariable[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
constexpr const char *kEnvironment[] = {kPathVariable, "LC_ALL=C", nullptr};
constexpr mode_t kChildUmask = 022;

// The files a child may execute for `name`: `name` itself when it holds a
// '/', else `name` in each directory of the fixed PATH.  Made before the fork,
// so that the child only tries them.
std::vector<std::string> program_candidates(const char *name) {
    if (std::strchr(name, '/') != nullptr) return {name};
    std::vector<std::string> candidates;
    const std::string path = std::strchr(kPathVariable, '=') + 1;
    for (size_t start = 0; start <= path.size();) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        candidates.push_back(path.substr(start, end - start) + "/" + name);
        start = end + 1;
    }
    return candidates;
}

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

// Starts `argv[0]` (looked up in the fixed PATH when it holds no '/') with the
// null-terminated argument vector `argv`.  When `output_fd` is not -1 it
// becomes the child's standard output and, with `join_stderr`, its standard
// error too.  Returns the child's process id, or -1 when no child was created.
// The caller must hold a SigchldBlock from before this call until
// wait_for_child has returned.
pid_t start_child(const char *const argv[], const SigchldBlock &block, int output_fd = -1,
                  bool join_stderr = true) {
    const std::vector<std::string> candidates = program_candidates(argv[0]);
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
    // Close-on-exec already keeps the daemon's own descriptors from the
    // command; this also drops any a library opened without the flag.
    close_descriptors_from(3);
    umask(kChildUmask);
    sigprocmask(SIG_SETMASK, &block.previous(), nullptr);
    for (const std::string &file : candidates) {
        execve(file.c_str(), const_cast<char *const *>(argv),
               const_cast<char *const *>(kEnvironment));
    }
    _exit(127);
}

// Waits for the child `pid` (retrying when interrupted); true with its wait
// status in `*status` once collected.
bool wait_for_child(pid_t pid, int *status) {
    for (;;) {
        if (waitpid(pid, status, 0) == pid) return true;
        if (errno != EINTR) return false;
    }
}

}  // namespace

RunOutcome run_command(const char *const argv[], int *status) {
    SigchldBlock block;
    pid_t pid = start_child(argv, block);
    if (pid < 0) return RunOutcome::kNotStarted;
    return wait_for_child(pid, status) ? RunOutcome::kCollected : RunOutcome::kLost;
}

namespace {

// Runs `argv` with its standard output (and, with `join_stderr`, its
// standard error) on a pipe that is read to its end; at most `limit` bytes of
// it go into `output`.
int capture_output(const char *const argv[], bool join_stderr, std::string &output,
                   int *wait_status, size_t limit) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return 1;
    tarn::UniqueFd reader(ends[0]), writer(ends[1]);
    SigchldBlock block;
    pid_t pid = start_child(argv, block, writer.get(), join_stderr);
    if (pid < 0) return 1;
    writer.reset();
    bool read_failed = false;
    const size_t start = output.size();
    bool cut = false;
    char chunk[16384];
    for (;;) {
        ssize_t n = read(reader.get(), chunk, sizeof chunk);
        if (n > 0) {
            const size_t room = limit - (output.size() - start);
            const size_t kept = std::min(room, static_cast<size_t>(n));
            output.append(chunk, kept);
            cut = cut || kept < static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            read_failed = true;
            break;
        }
    }
    reader.reset();
    if (cut) {
        // The line the limit cut goes too.
        const size_t line_end = output.find_last_of('\n');
        output.resize(line_end == std::string::npos || line_end < start ? start : line_end + 1);
    }
    int status = 0;
    bool collected = wait_for_child(pid, &status);
    if (wait_status != nullptr) *wait_status = collected ? status : -1;
    return read_failed ? 1 : 0;
}

}  // namespace

int exec_command(const std::string &command, std::string &output, size_t limit) {
    const char *const argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    return capture_output(argv, false, output, nullptr, limit);
}

int exec_command(const std::string &program, const std::vector<std::string> &arguments,
                 std::string &output, int *wait_status, size_t limit) {
    std::vector<const char *> argv;
    argv.push_back(program.c_str());
    for (const std::string &a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return capture_output(argv.data(), true, output, wait_status, limit);
}

}  // namespace tarn::daemon
