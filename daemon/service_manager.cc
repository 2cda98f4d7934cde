#include "service_manager.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace tarn::daemon {

namespace {

// True when `fd` is bound to the file `path` names (through links such as
// /var/run -> /run, which a unit's ListenStream= may have spelled out).
bool bound_to(int fd, const char *path) {
    sockaddr_un addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0) return false;
    if (len <= offsetof(sockaddr_un, sun_path) || addr.sun_path[0] == '\0') return false;
    addr.sun_path[sizeof addr.sun_path - 1] = '\0';
    struct stat bound {
    }, wanted{};
    return stat(addr.sun_path, &bound) == 0 && stat(path, &wanted) == 0 &&
           bound.st_dev == wanted.st_dev && bound.st_ino == wanted.st_ino;
}

}  // namespace

bool take_passed_socket(const char *path, tarn::UniqueFd *fd, std::string *error) {
    const int n = sd_listen_fds(1);
    if (n < 0) {
        *error = std::string("LISTEN_FDS: ") + std::strerror(-n);
        return false;
    }
    if (n == 0) return true;
    if (n != 1) {
        for (int i = 0; i < n; ++i) close(SD_LISTEN_FDS_START + i);
        *error = std::to_string(n) + " sockets passed, one expected";
        return false;
    }
    tarn::UniqueFd passed(SD_LISTEN_FDS_START);
    if (sd_is_socket_unix(passed.get(), SOCK_STREAM, 1, nullptr, 0) <= 0) {
        *error = "the passed descriptor is no listening UNIX stream socket";
        return false;
    }
    if (!bound_to(passed.get(), path)) {
        *error = std::string("the passed socket is not bound to ") + path;
        return false;
    }
    // Connection processes close it first thing; commands never see it.
    if (fcntl(passed.get(), F_SETFD, FD_CLOEXEC) != 0) {
        const char *why = std::strerror(errno);
        *error = std::string("the passed socket: ") + why;
        return false;
    }
    *fd = std::move(passed);
    return true;
}

bool readiness_awaited() {
    const char *socket = std::getenv("NOTIFY_SOCKET");
    return socket != nullptr && socket[0] != '\0';
}

void notify_ready() {
    sd_notify(1, "READY=1");
}

}  // namespace tarn::daemon
