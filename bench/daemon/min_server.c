/*
 * min_server: the least a forking UNIX-socket server speaking the daemon's
 * frames can do per connection and per `e` request, as the yardstick for
 * tarn-connector-daemon.
 *
 * Usage: min_server SOCKET_PATH
 *
 * Per connection: accept, SO_PEERCRED check (user 0 or the server's own
 * user), fork, the child closes the listening socket.  Per request: one read
 * of the 5-byte header, one read of the payload, and for `e` a stat and an
 * open/close of the path, then one 6-byte reply write.  `q` ends the
 * connection with status 0, end of file with status 1; other letters get no
 * reply.  Like the daemon it listens with a backlog of 1, reaps its children
 * from SIGCHLD without SA_RESTART, and calls setsid.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

enum { kHeader = 5, kMaxPayload = 4096 };

static void reap(int sig) {
    (void)sig;
    int saved = errno;
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    errno = saved;
}

static int exists(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return errno != ENOENT;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return 1;
    }
    return errno == EACCES;
}

static void serve(int fd) {
    char payload[kMaxPayload + 1];
    for (;;) {
        unsigned char h[kHeader];
        if (read(fd, h, sizeof h) != kHeader) _exit(1);
        unsigned len = (unsigned)h[1] << 24 | (unsigned)h[2] << 16 | (unsigned)h[3] << 8 | h[4];
        if (len > kMaxPayload) _exit(1);
        if (len > 0 && read(fd, payload, len) != (ssize_t)len) _exit(1);
        payload[len] = '\0';
        if (h[0] == 'q') _exit(0);
        if (h[0] != 'e') continue;
        char reply[6] = {'e', 0, 0, 0, 1, (char)exists(payload)};
        // A client that went away ends this connection, as the daemon's does.
        if (write(fd, reply, sizeof reply) != (ssize_t)sizeof reply) _exit(1);
    }
}

int main(int argc, char **argv) {
    if (argc != 2 || strlen(argv[1]) >= sizeof(((struct sockaddr_un *)0)->sun_path)) {
        fprintf(stderr, "usage: %s SOCKET_PATH\n", argv[0]);
        return 2;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = reap;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGCHLD, &sa, NULL) != 0) return 1;
    unlink(argv[1]);
    int lfd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr;
    memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, argv[1]);
    if (lfd < 0 || bind(lfd, (struct sockaddr *)&addr, sizeof addr) != 0) return 1;
    if (chmod(argv[1], 0666) != 0 || listen(lfd, 1) != 0) return 1;
    if (setsid() < 0) return 1;
    const uid_t me = getuid();
    for (;;) {
        struct sockaddr_un peer;
        socklen_t plen = sizeof peer;
        int c = accept4(lfd, (struct sockaddr *)&peer, &plen, SOCK_CLOEXEC);
        if (c < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            return 1;
        }
        struct ucred cred;
        socklen_t clen = sizeof cred;
        if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &clen) != 0 ||
            (cred.uid != 0 && cred.uid != me)) {
            close(c);
            continue;
        }
        if (fork() == 0) {
            close(lfd);
            serve(c);
        }
        close(c);
    }
}
