// kqfsd: the stand-in of the file system's own daemon.  It does nothing but
// run, under its name, until it is stopped, so that others can see that the
// file system is up.
#include <stdio.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc != 1) {
        fprintf(stderr, "Usage: kqfsd\n");
        return 2;
    }
    for (;;) pause();
}
