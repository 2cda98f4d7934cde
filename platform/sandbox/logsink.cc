// sandbox-logsink: the system log of the sandbox.
//
// Binds a datagram socket at the given path (the sandbox's /dev/log) and
// appends every message it receives to the given file as one line, flushing
// after each one so that tests can read the log while the daemon runs.  A
// message is written exactly, except that a backslash is written as "\\", a
// newline as "\n" and any other control byte as "\xHH", so that one line is
// one message and a message's own trailing newline stays visible.
// Usage: sandbox-logsink SOCKET LOGFILE
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOCKET LOGFILE\n", argv[0]);
        return 2;
    }
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(argv[1]) >= sizeof addr.sun_path) {
        std::fprintf(stderr, "%s: socket path too long\n", argv[0]);
        return 2;
    }
    std::strcpy(addr.sun_path, argv[1]);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        std::perror("sandbox-logsink: socket");
        return 1;
    }
    chmod(argv[1], 0666);
    FILE *out = std::fopen(argv[2], "a");
    if (out == nullptr) {
        std::perror("sandbox-logsink: log file");
        return 1;
    }
    std::string msg(8192, '\0');
    for (;;) {
        ssize_t n = recv(fd, msg.data(), msg.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::perror("sandbox-logsink: recv");
            return 1;
        }
        for (ssize_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(msg[static_cast<size_t>(i)]);
            if (c == '\\') {
                std::fputs("\\\\", out);
            } else if (c == '\n') {
                std::fputs("\\n", out);
            } else if (c < 0x20 || c == 0x7f) {
                std::fprintf(out, "\\x%02X", c);
            } else {
                std::fputc(c, out);
            }
        }
        std::fputc('\n', out);
        std::fflush(out);
    }
}
