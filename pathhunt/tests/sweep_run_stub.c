/* A quick stand-in for /usr/dmo/kqfs/bin/pathhunt in tests of sweeps with
 * many thousands of runs.
 *
 * Started with -a (the sweep itself, as kqfileid starts it) it hands over to
 * the pathhunt named by SWEEP_REAL_PATHHUNT.  Started as a run of the sweep
 * (pathhunt -i FILE -t N -s ID -- ROOT) it appends one line to SWEEP_LOG:
 * FILE, ID, ROOT, the mode of FILE in octal and FILE's lines joined by
 * blanks, separated by tabs, in one write; then it ends with status 0. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc > 1 && strcmp(argv[1], "-a") == 0) {
        const char *real = getenv("SWEEP_REAL_PATHHUNT");
        if (real == NULL) return 125;
        execv(real, argv);
        return 126;
    }
    const char *log = getenv("SWEEP_LOG");
    if (log == NULL || argc != 9) return 125;
    char record[8192];
    struct stat st;
    int n = snprintf(record, sizeof record, "%s\t%s\t%s\t%o\t", argv[2], argv[6], argv[8],
                     stat(argv[2], &st) == 0 ? (unsigned)(st.st_mode & 07777) : 0u);
    const int in = open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0 || n < 0 || (size_t)n >= sizeof record - 1) return 124;
    const ssize_t got = read(in, record + n, sizeof record - 1 - (size_t)n);
    close(in);
    if (got < 0) return 124;
    for (ssize_t i = 0; i < got; ++i) {
        if (record[n + i] == '\n') record[n + i] = ' ';
    }
    n += (int)got;
    record[n++] = '\n';
    const int out = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out < 0 || write(out, record, (size_t)n) != n) return 124;
    return 0;
}
