#include "socket_probe.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "tarn/unique_fd.h"

namespace tarn::daemon {

bool socket_answers(const char *path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) return false;
    std::strcpy(addr.sun_path, path);
    tarn::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return false;
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) return true;
    // A full queue: a listener that is busy, not one that is gone.
    return errno == EAGAIN;
}

}  // namespace tarn::daemon
