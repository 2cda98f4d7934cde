/* The C interface, from a C program linked with libtarn-connector.so,
 * against the real daemon: requests that answer with a status, a descriptor
 * that arrives close-on-exec and usable, the daemon's error number, a text
 * reply, a connection the daemon ends after a failure, and connections used
 * by several threads at once.
 *
 * Usage: c_client_test WORKDIR (an empty directory the daemon may write). */
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tarn-connector/client.h>

static int failures = 0;

#define EXPECT(cond)                                                                              \
    do {                                                                                          \
        if (!(cond)) {                                                                            \
            fprintf(stderr, "%s:%d: FAIL: %s (errno %d: %s)\n", __FILE__, __LINE__, #cond, errno, \
                    strerror(errno));                                                             \
            ++failures;                                                                           \
        }                                                                                         \
    } while (0)

static void path_in(char *out, size_t size, const char *dir, const char *name) {
    snprintf(out, size, "%s/%s", dir, name);
}

/* m, e, c with a descriptor, c failing with EEXIST, o, y. */
static void test_requests(const char *work) {
    char dir[512], file[512], missing[512], text[64], small[4];
    path_in(dir, sizeof dir, work, "d");
    path_in(file, sizeof file, work, "d/f");
    path_in(missing, sizeof missing, work, "missing");

    tarn_connector_t *tcn = tcn_open(NULL);
    EXPECT(tcn != NULL);
    if (tcn == NULL) return;
    tcn_set_timeout(tcn, 60000);
    EXPECT(tcn_connected(tcn) == 1 && tcn_fd(tcn) >= 0);

    EXPECT(tcn_req_mkdirs(tcn, dir, 0750) == 1);
    struct stat st;
    EXPECT(stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0750);
    EXPECT(tcn_req_exists(tcn, dir) == 1);
    EXPECT(tcn_req_exists(tcn, missing) == 0);

    int fd = -2;
    EXPECT(tcn_req_create(tcn, file, 0640, 0, 0, 0, &fd) == 1);
    EXPECT(fd >= 0);
    if (fd >= 0) {
        EXPECT((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        EXPECT(write(fd, "hello", 5) == 5);
        close(fd);
    }

    /* The file exists and overwrite is 0: the daemon's EEXIST, no
     * descriptor, and the connection goes on. */
    errno = 0;
    fd = -2;
    EXPECT(tcn_req_create(tcn, file, 0640, 0, 0, 0, &fd) == 0);
    EXPECT(errno == EEXIST);
    EXPECT(fd == -1);
    EXPECT(tcn_connected(tcn) == 1);

    /* Reading back through the descriptor of o: what went in through c. */
    char buf[16] = {0};
    EXPECT(tcn_req_open(tcn, file, &fd) == 1 && fd >= 0);
    if (fd >= 0) {
        EXPECT((fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0);
        EXPECT(read(fd, buf, sizeof buf - 1) == 5 && strcmp(buf, "hello") == 0);
        close(fd);
    }
    EXPECT(tcn_req_open(tcn, missing, &fd) == 0 && fd == -1);

    EXPECT(tcn_req_resolvesymlink(tcn, "/tmp/../etc", text, sizeof text) == 1);
    EXPECT(strcmp(text, "/etc") == 0);
    errno = 0;
    EXPECT(tcn_req_resolvesymlink(tcn, "/tmp/../etc", small, sizeof small) == -1);
    EXPECT(errno == ERANGE);
    EXPECT(tcn_connected(tcn) == 1);

    EXPECT(tcn_req_exists(tcn, NULL) == -1 && errno == EINVAL);
    EXPECT(tcn_req_close(tcn) == 0);
    EXPECT(tcn_connected(tcn) == 0);
    tcn_close(tcn);
}

/* A failed chmod: status 0, after which the daemon ends the connection and
 * so does the library. */
static void test_failure_ends_connection(const char *work) {
    char missing[512];
    path_in(missing, sizeof missing, work, "missing");
    tarn_connector_t *tcn = tcn_open(TCN_DEFAULT_SOCKET);
    EXPECT(tcn != NULL);
    if (tcn == NULL) return;
    EXPECT(tcn_req_chmod(tcn, missing, 0600) == 0);
    EXPECT(tcn_connected(tcn) == 0 && tcn_fd(tcn) == -1);
    errno = 0;
    EXPECT(tcn_req_exists(tcn, "/") == -1 && errno == ENOTCONN);
    tcn_close(tcn);
}

/* Connections of their own in several threads at once: every answer
 * right. */
enum { kThreads = 4, kRounds = 50 };

static void *ask_repeatedly(void *arg) {
    const char *work = arg;
    tarn_connector_t *tcn = tcn_open(NULL);
    long wrong = tcn == NULL ? kRounds : 0;
    for (int i = 0; tcn != NULL && i < kRounds; ++i) {
        if (tcn_req_exists(tcn, work) != 1 || tcn_req_exists(tcn, "/no/such/path") != 0) ++wrong;
    }
    tcn_close(tcn);
    return (void *)wrong;
}

static void test_threads(const char *work) {
    pthread_t threads[kThreads];
    for (int i = 0; i < kThreads; ++i)
        EXPECT(pthread_create(&threads[i], NULL, ask_repeatedly, (void *)work) == 0);
    for (int i = 0; i < kThreads; ++i) {
        void *wrong = NULL;
        EXPECT(pthread_join(threads[i], &wrong) == 0 && wrong == NULL);
    }
}

static void test_no_daemon(const char *work) {
    char nowhere[512];
    path_in(nowhere, sizeof nowhere, work, "no-socket");
    errno = 0;
    EXPECT(tcn_open(nowhere) == NULL && errno == ENOENT);
    tcn_close(NULL);
    EXPECT(tcn_connected(NULL) == 0);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s WORKDIR\n", argv[0]);
        return 2;
    }
    test_requests(argv[1]);
    test_failure_ends_connection(argv[1]);
    test_threads(argv[1]);
    test_no_daemon(argv[1]);
    if (failures != 0) fprintf(stderr, "%d failures\n", failures);
    return failures == 0 ? 0 : 1;
}
