// tarn-connector-launcher: starts tarn-connector-daemon for a service manager
// and stops it again.
//
// The daemon detaches with setsid() itself and refuses to start as a
// process-group leader, which is how service managers start their commands.
// The launcher therefore forks, the child execs the daemon (a child is never
// a group leader), and the launcher waits until the daemon is ready, writes
// its process id to a PID file and exits.  "Ready" is read from the daemon's
// own state, without connecting: the daemon calls setsid() after its socket
// is bound, owned, made 0666 and listening, so once it leads a session of
// its own and the socket file is there, connections are accepted.
//
// Stopping sends SIGTERM to the daemon's process group (the daemon and every
// connection process it forked), SIGKILL to what is left after the wait, and
// removes the PID file and the socket file, so nothing stays behind.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarn/fixed_paths.h"
#include "tarn/program_info.h"
#include "tarn/unique_fd.h"

namespace {

constexpr const char kDefaultPidFile[] = "/run/tarn-connector-daemon.pid";
constexpr int kDefaultWaitSeconds = 30;
constexpr long kPollMillis = 20;

const char *program = "tarn-connector-launcher";

void usage(FILE *out) {
    std::fprintf(out,
                 "Usage: %s [-a] [-p PIDFILE] [-w SECONDS] DAEMON\n"
                 "       %s -s [-p PIDFILE] [-w SECONDS]\n"
                 "\n"
                 "Starts DAEMON (the path of tarn-connector-daemon) as a child process, waits\n"
                 "until it serves %s, writes its process id to PIDFILE\n"
                 "and exits; with -s stops the daemon named by PIDFILE with its connection\n"
                 "processes and removes PIDFILE and the socket.\n"
                 "\n"
                 "  -a          start the daemon in its audit mode (tarn-connector-daemon -a)\n"
                 "  -p PIDFILE  the PID file (default %s)\n"
                 "  -w SECONDS  how long to wait for the daemon to start or end (default %d)\n"
                 "  -s          stop instead of start\n"
                 "  -h, --help  print this help\n"
                 "  --version   print the version\n"
                 "\n"
                 "Exit status: 0 when the daemon was started (or is stopped), 1 when it\n"
                 "failed, 2 on a usage error.\n",
                 program, program, tarn::paths::kDaemonSocket, kDefaultPidFile,
                 kDefaultWaitSeconds);
}

void sleep_millis(long millis) {
    struct timespec ts = {millis / 1000, (millis % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

double now_seconds() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The session id of `pid` from /proc, or -1 when the process is gone.
pid_t session_of(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    tarn::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return -1;
    char buf[1024];
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    buf[n] = '\0';
    // pid (comm) state ppid pgrp session ...; comm may hold blanks and ')'.
    const char *end = std::strrchr(buf, ')');
    if (end == nullptr) return -1;
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(end + 1, " %c %ld %ld %ld", &state, &ppid, &pgrp, &session) != 4) return -1;
    return static_cast<pid_t>(session);
}

bool socket_present() {
    struct stat st;
    return lstat(tarn::paths::kDaemonSocket, &st) == 0 && S_ISSOCK(st.st_mode);
}

bool write_pid_file(const char *path, pid_t pid) {
    const std::string tmp = std::string(path) + ".new";
    tarn::UniqueFd fd(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd) return false;
    const std::string text = std::to_string(pid) + "\n";
    if (write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        fsync(fd.get()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    fd.reset();
    if (rename(tmp.c_str(), path) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

// Reads the process id of a PID file: > 0, 0 when there is no file, -1 when
// it cannot be read or holds no process id.
pid_t read_pid_file(const char *path) {
    tarn::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? 0 : -1;
    char buf[32] = {};
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    char *end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    if (end == buf || (*end != '\n' && *end != '\0') || pid <= 1) return -1;
    return static_cast<pid_t>(pid);
}

void report_exit(const char *daemon, int status) {
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: %s was killed by signal %d before it was ready\n", program,
                     daemon, WTERMSIG(status));
    } else {
        std::fprintf(stderr, "%s: %s exited with status %d before it was ready\n", program, daemon,
                     WEXITSTATUS(status));
    }
}

// `daemon_option`, when not null, is the one argument the daemon gets.
int start(const char *daemon, const char *daemon_option, const char *pid_file, int wait_seconds) {
    // The child starts with default dispositions and no signal blocked, so
    // the daemon's own handlers are all it has.
    sigset_t all;
    sigfillset(&all);
    sigset_t saved;
    sigprocmask(SIG_BLOCK, &all, &saved);
    const pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "%s: fork: %s\n", program, std::strerror(errno));
        return 1;
    }
    if (pid == 0) {
        for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The daemon names itself in the system log by argv[0].
        const char *base = std::strrchr(daemon, '/');
        const char *argv0 = base != nullptr ? base + 1 : daemon;
        execl(daemon, argv0, daemon_option, static_cast<char *>(nullptr));
        std::fprintf(stderr, "%s: cannot run %s: %s\n", program, daemon, std::strerror(errno));
        _exit(127);
    }
    sigprocmask(SIG_SETMASK, &saved, nullptr);

    const double deadline = now_seconds() + wait_seconds;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            report_exit(daemon, status);
            return 1;
        }
        if (session_of(pid) == pid && socket_present()) break;
        if (now_seconds() >= deadline) {
            std::fprintf(stderr, "%s: %s was not ready within %d seconds; killed it\n", program,
                         daemon, wait_seconds);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return 1;
        }
        sleep_millis(kPollMillis);
    }
    if (!write_pid_file(pid_file, pid)) {
        std::fprintf(stderr, "%s: cannot write %s: %s; stopping the daemon\n", program, pid_file,
                     std::strerror(errno));
        kill(-pid, SIGKILL);
        return 1;
    }
    return 0;
}

// True when no process of the group `pgid` is left (zombies count as left
// until they are collected).
bool group_gone(pid_t pgid) {
    return kill(-pgid, 0) != 0 && errno == ESRCH;
}

bool wait_group_gone(pid_t pgid, double seconds) {
    const double deadline = now_seconds() + seconds;
    while (!group_gone(pgid)) {
        if (now_seconds() >= deadline) return false;
        sleep_millis(kPollMillis);
    }
    return true;
}

int stop(const char *pid_file, int wait_seconds) {
    const pid_t pid = read_pid_file(pid_file);
    if (pid < 0) {
        std::fprintf(stderr, "%s: %s holds no process id\n", program, pid_file);
        return 1;
    }
    if (pid == 0) return 0;  // never started, or already stopped
    int rc = 0;
    // The daemon leads its own session and process group; its connection
    // processes and their commands are in that group.  A process id that now
    // belongs to something else (not a session leader) is left alone.
    if (session_of(pid) == pid) {
        kill(-pid, SIGTERM);
        if (!wait_group_gone(pid, wait_seconds)) {
            kill(-pid, SIGKILL);
            if (!wait_group_gone(pid, wait_seconds)) {
                std::fprintf(stderr, "%s: processes of group %d are still there\n", program,
                             static_cast<int>(pid));
                rc = 1;
            }
        }
    }
    if (rc == 0) {
        unlink(pid_file);
        if (socket_present()) unlink(tarn::paths::kDaemonSocket);
    }
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 0 && argv[0] != nullptr) {
        const char *base = std::strrchr(argv[0], '/');
        program = base != nullptr ? base + 1 : argv[0];
    }
    const char *pid_file = kDefaultPidFile;
    int wait_seconds = kDefaultWaitSeconds;
    bool stopping = false;
    const char *daemon_option = nullptr;
    int opt;
    while ((opt = getopt_long(argc, argv, "ap:w:sh", tarn::kInfoOptions, nullptr)) != -1) {
        switch (opt) {
            case 'a':
                daemon_option = "-a";
                break;
            case 'p':
                pid_file = optarg;
                break;
            case 'w': {
                char *end = nullptr;
                const long v = std::strtol(optarg, &end, 10);
                if (end == optarg || *end != '\0' || v <= 0 || v > 3600) {
                    std::fprintf(stderr, "%s: -w wants a number of seconds from 1 to 3600\n",
                                 program);
                    return 2;
                }
                wait_seconds = static_cast<int>(v);
                break;
            }
            case 's':
                stopping = true;
                break;
            case 'h':
            case tarn::kHelpOption:
                usage(stdout);
                return 0;
            case tarn::kVersionOption:
                tarn::print_version("tarn-connector-launcher");
                return 0;
            default:
                usage(stderr);
                return 2;
        }
    }
    if (stopping) {
        if (optind != argc) {
            usage(stderr);
            return 2;
        }
        return stop(pid_file, wait_seconds);
    }
    if (optind + 1 != argc || argv[optind][0] != '/') {
        if (optind + 1 == argc)
            std::fprintf(stderr, "%s: DAEMON must be an absolute path\n", program);
        usage(stderr);
        return 2;
    }
    return start(argv[optind], daemon_option, pid_file, wait_seconds);
}
