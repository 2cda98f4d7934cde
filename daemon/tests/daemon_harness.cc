#include "daemon_harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"
#include "tarn_test/build_dir.h"

namespace tarn::testing {

std::string built_program(const std::string &name) {
    return BuiltProgram(name);
}

void Daemon::start(bool as_group_leader, int stdout_fd, const std::vector<std::string> &args,
                   int inherited_fd) {
    program_ = built_program("tarn-connector-daemon");
    status_ = -1;
    std::vector<char *> argv{program_.data()};
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        if (as_group_leader) setpgid(0, 0);
        if (stdout_fd >= 0) dup2(stdout_fd, STDOUT_FILENO);
        for (const auto &[name, value] : env_) setenv(name.c_str(), value.c_str(), 1);
        // Only the standard descriptors, as a service manager starts it.
        if (passed_fd_ >= 0) {
            if (passed_fd_ != 3) dup2(passed_fd_, 3);
            fcntl(3, F_SETFD, 0);
            close_range(4, ~0U, 0);
            setenv("LISTEN_FDS", "1", 1);
            setenv("LISTEN_PID", std::to_string(getpid()).c_str(), 1);
        } else if (inherited_fd > 2) {
            close_range(3, static_cast<unsigned>(inherited_fd) - 1, 0);
            close_range(static_cast<unsigned>(inherited_fd) + 1, ~0U, 0);
            fcntl(inherited_fd, F_SETFD, 0);
        } else {
            close_range(3, ~0U, 0);
        }
        umask(022);
        execv(program_.c_str(), argv.data());
        _exit(127);
    }
}

bool Daemon::wait_ready() {
    bool exited = false;
    bool ready = eventually([&] {
        if (waitpid(pid_, &status_, WNOHANG) == pid_) {
            exited = true;
            pid_ = -1;
            return true;
        }
        // The daemon takes a session of its own only once its socket
        // listens: until then the socket file may still be an earlier
        // daemon's, held open by one of its connection processes that has
        // not yet closed its copy.
        return getsid(pid_) == pid_ && client::Connection::open().valid();
    });
    return ready && !exited;
}

int Daemon::wait_exit() {
    if (pid_ > 0 && waitpid(pid_, &status_, 0) == pid_) pid_ = -1;
    return status_;
}

void Daemon::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
    pid_ = -1;
}

namespace {

std::string read_all(int fd) {
    std::string out;
    char chunk[4096];
    ssize_t n;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) out.append(chunk, static_cast<size_t>(n));
    }
    return out;
}

}  // namespace

CommandResult run_program(const std::vector<std::string> &argv) {
    int out[2], err[2];
    CommandResult result;
    if (pipe(out) != 0 || pipe(err) != 0) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        close(out[0]);
        close(err[0]);
        close(out[1]);
        close(err[1]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    UniqueFd out_r(out[0]), err_r(err[0]);
    // Outputs here are small: reading one pipe to its end before the other
    // cannot fill the other's pipe buffer.
    result.out = read_all(out_r.get());
    result.err = read_all(err_r.get());
    waitpid(pid, &result.status, 0);
    return result;
}

void replace_admin_command(const std::string &name, const std::string &script) {
    CommandResult r;
    if (script.empty()) {
        r = run_program({built_program("tarn-command"), "restore", name});
    } else {
        const std::string file = std::string(std::getenv("SANDBOX_SCRATCH")) + "/" + name;
        std::ofstream(file) << "#!/bin/sh\n" << script << "\n";
        r = run_program({built_program("tarn-command"), "install", name, file});
    }
    ASSERT_EQ(r.status, 0) << r.err;
}

namespace {

// The stand-in's state of the file system whose device is $1.
std::string state_file() {
    return std::string("st=\"") + tarn::paths::kModelStateDir + "/$1.state\"\n";
}

}  // namespace

std::string snapshot_entering(const std::string &make) {
    return make + " || exit 1\n" + state_file() + "mkdir -p \"${st%/*}\"\n" +
           "[ -f \"$st\" ] || printf 'tarn-model 1\\nfs 12.10 1 2 1 1\\n"
           "pool 0 system 262144 3 1 1 0 0\\n' > \"$st\"\n"
           "awk -v n=\"$2\" -v t=\"$(date +%s)\" "
           "'$1==\"fs\" {id=$5; $5=id+1} {print} END {print \"snapshot\", id, n, t}' "
           "\"$st\" > \"$st.new\" && mv \"$st.new\" \"$st\"";
}

std::string snapshot_leaving(const std::string &remove) {
    return remove + " || exit 1\n" + state_file() +
           "awk -v n=\"$2\" '!($1==\"snapshot\" && $3==n)' \"$st\" > \"$st.new\" && "
           "mv \"$st.new\" \"$st\"";
}

namespace {

// Fields of /proc/PID/stat after the command: state and parent.
bool read_stat(pid_t pid, char *state, pid_t *ppid) {
    // The process may end meanwhile: a read that fails (ESRCH) means no entry.
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    char buf[1024];
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n <= 0) return false;
    const std::string text(buf, static_cast<size_t>(n));
    size_t close_paren = text.rfind(')');
    if (close_paren == std::string::npos) return false;
    std::istringstream rest(text.substr(close_paren + 1));
    return static_cast<bool>(rest >> *state >> *ppid);
}

template <typename Keep>
std::vector<pid_t> processes(Keep keep) {
    std::vector<pid_t> found;
    DIR *proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (dirent *e = readdir(proc)) {
        char *end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        char state;
        pid_t ppid;
        if (read_stat(static_cast<pid_t>(pid), &state, &ppid) && keep(state, ppid)) {
            found.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return found;
}

}  // namespace

std::vector<pid_t> children_of(pid_t pid) {
    return processes([pid](char, pid_t ppid) { return ppid == pid; });
}

std::vector<pid_t> zombies() {
    return processes([](char state, pid_t) { return state == 'Z'; });
}

bool eventually(const std::function<bool()> &done) {
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::vector<std::string> syslog_lines() {
    std::vector<std::string> lines;
    const char *path = std::getenv("SANDBOX_SYSLOG");
    if (path == nullptr) return lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

void append_line(const std::string &path, const std::string &line) {
    std::ofstream out(path, std::ios::app);
    out << line << '\n';
}

std::unique_ptr<Daemon> DaemonSuite::daemon_;

void DaemonSuite::SetUpTestSuite() {
    daemon_ = std::make_unique<Daemon>();
    daemon_->start();
    ASSERT_TRUE(daemon_->wait_ready());
}

void DaemonSuite::TearDownTestSuite() {
    daemon_.reset();
}

void DaemonSuite::SetUp() {
    ASSERT_TRUE(eventually(no_connection_processes));
}

bool DaemonSuite::no_connection_processes() {
    return children_of(daemon_->pid()).empty();
}

std::string read_file(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t mode_of(const std::string &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

client::Connection connect_daemon() {
    client::Connection conn = client::Connection::open();
    EXPECT_TRUE(conn.valid()) << std::strerror(errno);
    return conn;
}

daemon::FieldValue S(const std::string &text) {
    return {text, 0};
}

daemon::FieldValue I(int32_t number) {
    return {std::string(), number};
}

std::string str(const std::string &text) {
    std::string bytes;
    daemon::encode_field('S', S(text), &bytes);
    return bytes;
}

std::string num(int32_t number) {
    std::string bytes;
    daemon::encode_field('I', I(number), &bytes);
    return bytes;
}

}  // namespace tarn::testing
