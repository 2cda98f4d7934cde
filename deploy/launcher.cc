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
// The PID file records what identifies the daemon's process: its id, its
// start time and its program.  The launcher refuses to start a second daemon
// (the recorded one still runs, or the socket answers), and stopping signals
// only the recorded process, never one that got its id later.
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

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "socket_probe.h"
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
                 "until it serves %s, records its process id, start time\n"
                 "and program in PIDFILE and exits; refuses when a daemon already runs.\n"
                 "With -s stops the daemon recorded in PIDFILE, if it still runs, with its\n"
                 "connection processes and removes PIDFILE and the socket.\n"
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

// The fields of /proc/PID/stat after the command name, from the state on
// (field 3 of the file is [0]); empty when the process is gone.
std::vector<std::string> stat_fields(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    tarn::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return {};
    char buf[1024];
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    buf[n] = '\0';
    // pid (comm) state ppid pgrp session ...; comm may hold blanks and ')'.
    const char *end = std::strrchr(buf, ')');
    if (end == nullptr) return {};
    std::vector<std::string> fields;
    std::istringstream rest(end + 1);
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// The session id of `pid`, or -1 when the process is gone.
pid_t session_of(pid_t pid) {
    const std::vector<std::string> fields = stat_fields(pid);
    return fields.size() > 3 ? static_cast<pid_t>(std::atol(fields[3].c_str())) : -1;
}

// What tells one process from a later one that got the same process id: its
// start time (field 22 of /proc/PID/stat, clock ticks after boot) and the
// program it runs.  A PID file holds the three, one a line.
struct ProcessRecord {
    pid_t pid = 0;
    std::string start_time;
    std::string executable;
};

// The record of the live process `pid`; false when it is gone.
bool record_of(pid_t pid, ProcessRecord *record) {
    const std::vector<std::string> fields = stat_fields(pid);
    if (fields.size() < 20) return false;
    char exe[PATH_MAX + 1];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), exe, sizeof exe - 1);
    if (n <= 0) return false;
    std::string executable(exe, static_cast<size_t>(n));
    // A program whose file was removed or replaced (a package removed or
    // upgraded under it) still is that program.
    const std::string deleted = " (deleted)";
    if (executable.size() > deleted.size() &&
        executable.compare(executable.size() - deleted.size(), deleted.size(), deleted) == 0)
        executable.resize(executable.size() - deleted.size());
    record->pid = pid;
    record->start_time = fields[19];
    record->executable = executable;
    return true;
}

// True when the process `record` names still runs: same process id, start
// time and program.
bool still_running(const ProcessRecord &record) {
    ProcessRecord now;
    return record_of(record.pid, &now) && now.start_time == record.start_time &&
           now.executable == record.executable;
}

bool socket_present() {
    struct stat st;
    return lstat(tarn::paths::kDaemonSocket, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Writes the record as a new file of its own beside `path` (made
// exclusively, so nothing planted under a temporary name is followed or
// written) and renames it into place, which replaces whatever `path` is,
// a symbolic link included, without following it.
bool write_pid_file(const char *path, const ProcessRecord &record) {
    std::string tmp = std::string(path) + ".XXXXXX";
    tarn::UniqueFd fd(mkostemp(&tmp[0], O_CLOEXEC));
    if (!fd) return false;
    const std::string text =
        std::to_string(record.pid) + "\n" + record.start_time + "\n" + record.executable + "\n";
    if (fchmod(fd.get(), 0644) != 0 ||
        write(fd.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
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

// Reads a PID file: 1 with `*record` filled, 0 when there is no file, -1 when
// it cannot be read or holds no record.  A file with a process id alone (as
// other tools write them) holds no record: nothing tells whose id it is.
// Only a regular file of root's is read, never through a symbolic link: a
// record someone else wrote could make the launcher signal any process.
int read_pid_file(const char *path, ProcessRecord *record) {
    tarn::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0) return -1;
    char buf[PATH_MAX + 64] = {};
    const ssize_t n = read(fd.get(), buf, sizeof buf - 1);
    if (n <= 0) return -1;
    std::istringstream in(std::string(buf, static_cast<size_t>(n)));
    std::string pid_text;
    if (!std::getline(in, pid_text) || !std::getline(in, record->start_time) ||
        !std::getline(in, record->executable) || record->start_time.empty() ||
        record->executable.empty())
        return -1;
    char *end = nullptr;
    const long pid = std::strtol(pid_text.c_str(), &end, 10);
    if (end == pid_text.c_str() || *end != '\0' || pid <= 1) return -1;
    record->pid = static_cast<pid_t>(pid);
    return 1;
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
    ProcessRecord recorded;
    if (read_pid_file(pid_file, &recorded) > 0 && still_running(recorded)) {
        std::fprintf(stderr, "%s: the daemon of %s already runs (process %d); not started\n",
                     program, pid_file, static_cast<int>(recorded.pid));
        return 1;
    }
    if (tarn::daemon::socket_answers(tarn::paths::kDaemonSocket)) {
        std::fprintf(stderr, "%s: a daemon already serves %s; not started\n", program,
                     tarn::paths::kDaemonSocket);
        return 1;
    }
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
    ProcessRecord started;
    if (!record_of(pid, &started) || !write_pid_file(pid_file, started)) {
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
    ProcessRecord recorded;
    const int found = read_pid_file(pid_file, &recorded);
    if (found < 0) {
        std::fprintf(stderr, "%s: %s holds no daemon's record\n", program, pid_file);
        return 1;
    }
    if (found == 0) return 0;  // never started, or already stopped
    int rc = 0;
    // The daemon leads its own session and process group; its connection
    // processes and their commands are in that group.  A process id that now
    // belongs to another process (a later start time, another program) is
    // left alone, and so is its group.
    const pid_t pid = recorded.pid;
    if (still_running(recorded) && session_of(pid) == pid) {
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
        // The socket file of the stopped daemon; one that answers is another
        // daemon's.
        if (socket_present() && !tarn::daemon::socket_answers(tarn::paths::kDaemonSocket))
            unlink(tarn::paths::kDaemonSocket);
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
