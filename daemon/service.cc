#include "service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "audit.h"
#include "capabilities.h"
#include "command_runner.h"
#include "daemon_options.h"
#include "refusal_log.h"
#include "request_loop.h"
#include "service_manager.h"
#include "socket_probe.h"
#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// The user id that owns "/var/kqfs/hx" at start-up (0 when it cannot be
// examined); set once before the accept loop.
uid_t hx_uid = 0;

// Accept errors after which the loop simply accepts again.
bool accept_error_is_transient(int error) {
    switch (error) {
        case EINTR:
        case EBADF:
        case ECHILD:
        case EAGAIN:
        case ENOSR:
        case ENONET:
        case EPROTO:
        case ENOPROTOOPT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EOPNOTSUPP:
        case ENETDOWN:
        case ECONNABORTED:
        case ETIMEDOUT:
        case EHOSTDOWN:
        case EHOSTUNREACH:
            return true;
        default:
            return false;
    }
}

// The caller check: the peer runs as user 0 or as the owner of the fixed
// directory.  A refused caller goes to `refusals`.
bool admitted(int conn, RefusalLog *refusals) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        refusals->refused(nullptr, errno);
        return false;
    }
    if (cred.uid == 0 || cred.uid == hx_uid) return true;
    refusals->refused(&cred);
    return false;
}

// Runs for the life of the daemon; returns only when accept fails for good.
void accept_loop(int listen_fd) {
    RefusalLog refusals;
    for (;;) {
        // A count of refusals not logged waits only until its second is over.
        refusals.report_if_due();
        const int64_t wait_ms = refusals.ms_until_due();
        if (wait_ms > 0) {
            pollfd ready{listen_fd, POLLIN, 0};
            if (poll(&ready, 1, static_cast<int>(wait_ms)) <= 0) continue;
        }
        sockaddr_un peer{};
        socklen_t len = sizeof peer;
        tarn::UniqueFd conn(
            accept4(listen_fd, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_CLOEXEC));
        if (!conn) {
            if (accept_error_is_transient(errno)) continue;
            return;
        }
        if (!admitted(conn.get(), &refusals)) continue;
        if (fork() == 0) {
            close(listen_fd);
            // Defence in depth: what a connection never needs goes before it
            // reads a byte of the client's; a process that cannot drop it
            // does not serve.
            if (drop_connection_capabilities() != 0) _exit(1);
            child_communication(conn.release());
        }
        // The parent's copy closes here, whether the fork worked or not.
    }
}

// Says why start-up failed on standard error (still open: start-up fails
// only before the daemon lets go of it), with the text of `error`; returns
// the exit status.
int start_failed(const char *what, int error, const char *path = nullptr) {
    std::fprintf(stderr, "tarn-connector-daemon: %s%s%s: %s\n", what, path ? " " : "",
                 path ? path : "", std::strerror(error));
    return 1;
}

// Removes the socket file the daemon made when start-up fails after it.  The
// socket's directory is root's, so the name still is the daemon's own.
class MadeSocketFile {
  public:
    MadeSocketFile() = default;
    ~MadeSocketFile() {
        if (path_ != nullptr) unlink(path_);
    }
    MadeSocketFile(const MadeSocketFile &) = delete;
    MadeSocketFile &operator=(const MadeSocketFile &) = delete;
    void made(const char *path) { path_ = path; }
    bool any() const { return path_ != nullptr; }
    void keep() { path_ = nullptr; }

  private:
    const char *path_ = nullptr;
};

// Binds and returns the listening socket at `path`, unless a daemon already
// serves it; on failure says why and leaves no socket file of its own.
tarn::UniqueFd bind_own_socket(const char *path, MadeSocketFile *made) {
    if (socket_answers(path)) {
        std::fprintf(stderr, "tarn-connector-daemon: a daemon already serves %s; not started\n",
                     path);
        return {};
    }
    unlink(path);  // a socket file left by a daemon that ended
    tarn::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        start_failed("socket", errno);
        return {};
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    static_assert(sizeof tarn::paths::kDaemonSocket <= sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path, sizeof tarn::paths::kDaemonSocket);
    if (bind(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        start_failed("bind", errno, path);
        return {};
    }
    made->made(path);
    return fd;
}

// Installs the child reaper, takes the listening socket `passed` by a
// service manager or binds its own, gives the socket file the owner of
// "/var/kqfs/hx" and mode 0666, detaches into a session of its own (unless a
// service manager already gave it one), changes to "/", closes the standard
// descriptors, logs the start, tells a waiting service manager and serves;
// returns only on failure.  Every start-up failure is said on standard error
// as well.
int run_daemon(tarn::UniqueFd passed) {
    struct sigaction sa {};
    sa.sa_handler = sigchld_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a finished child interrupts accept
    if (sigaction(SIGCHLD, &sa, nullptr) != 0) {
        const int error = errno;
        syslog(LOG_ERR, "tarn-connector-daemon: sigaction() failed, errno = %d", error);
        return start_failed("sigaction", error);
    }
    const char *path = tarn::paths::kDaemonSocket;
    const bool managed = passed || readiness_awaited();
    MadeSocketFile made;
    tarn::UniqueFd listen_fd = passed ? std::move(passed) : bind_own_socket(path, &made);
    if (!listen_fd) return 1;
    struct stat hx {};
    if (stat(tarn::paths::kHadoopDir, &hx) != 0) hx.st_uid = hx.st_gid = 0;
    hx_uid = hx.st_uid;
    // By name for a passed socket too: its manager cannot know the owner.
    if (fchownat(AT_FDCWD, path, hx.st_uid, hx.st_gid, AT_SYMLINK_NOFOLLOW) != 0)
        return start_failed("chown", errno, path);
    if (chmod(path, 0666) != 0) return start_failed("chmod", errno, path);
    // A passed socket listens already, with its manager's queue length.  An
    // own one gets the longest queue the system allows (the kernel caps
    // SOMAXCONN at net.core.somaxconn): with a short one, clients that come
    // at once while the parent forks are refused with EAGAIN.
    if (made.any() && listen(listen_fd.get(), SOMAXCONN) != 0) return start_failed("listen", errno);
    // A service manager starts its services in sessions of their own.
    if (!(managed && getsid(0) == getpid()) && setsid() < 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s", "tarn-connector-daemon: Unable to create process group");
        return start_failed("Unable to create process group", error);
    }
    if (chdir("/") != 0) {
        const int error = errno;
        syslog(LOG_ERR, "%s", "tarn-connector-daemon: Unable to change working directory to /");
        return start_failed("Unable to change working directory to /", error);
    }
    made.keep();
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
    close(STDERR_FILENO);
    syslog(LOG_NOTICE, "%s", "TARN: Successfully started tarn connector daemon\n");
    notify_ready();
    accept_loop(listen_fd.get());
    return 1;
}

}  // namespace

void sigchld_handler(int) {
    int saved = errno;
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    errno = saved;
}

int daemon_main(int argc, char **argv) {
    openlog(argv[0], LOG_PID | LOG_NOWAIT, LOG_USER);
    DaemonOptions options;
    if (!read_daemon_options(argc, argv, &options)) return 0;
    if (options.audit) enable_audit();
    // What the starter left open above the standard descriptors is not ours
    // to hold for the life of the daemon, nor to hand to every connection.
    // The system log opens its socket at the first message, after this.
    // A socket passed by a service manager is taken first.
    tarn::UniqueFd passed;
    std::string error;
    const bool taken = take_passed_socket(tarn::paths::kDaemonSocket, &passed, &error);
    close_descriptors_from(passed ? passed.get() + 1 : 3);
    if (!taken) {
        std::fprintf(stderr, "tarn-connector-daemon: %s\n", error.c_str());
        return 1;
    }
    return run_daemon(std::move(passed));
}

}  // namespace tarn::daemon
