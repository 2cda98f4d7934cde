// pathhunt alone: the walk's workers are threads of this process, the
// sweep's re-runs run one after another.
#include <pthread.h>

#include "inode_set.h"
#include "settings.h"
#include "spread.h"
#include "work_queue.h"

void SpreadStart(int *, char ***) {}

int64_t SealWanted(bool *onlyUnlisted) {
    SealInodes();
    *onlyUnlisted = numInodes == 1 && InodeAt(0) <= 2;
    return numInodes;
}

void RunWalkWorkers(uint64_t) {
    const std::vector<pthread_t> workers = StartWorkers(nThreads - 1);
    ThreadBody(nullptr);
    // The walk is over once the main thread leaves it; the others are on their
    // way out by the same rule and are only collected here.
    for (pthread_t t : workers) pthread_join(t, nullptr);
}

void ForEachNotFound(void (*call)(void *ctx, uint64_t number), void *ctx) {
    ForEachNotSeen([call, ctx](uint64_t number) { call(ctx, number); });
}

int RunSweepRuns(const std::vector<SweepRun> &runs) {
    return RunInTurn(runs);
}
