#include "sweep.h"

#include <cerrno>
#include <cstdio>

int scanAllSnapshots() {
    // The sweep over snapshots and filesets is not part of this version yet.
    fprintf(stderr,
            "pathhunt: -a (the sweep of all snapshots and filesets) is not available yet\n");
    return ENOSYS;
}
