// pathhunt alone: the walk's workers are threads of this process, the
// sweep's re-runs run one after another.
#include <pthread.h>

#include "settings.h"
#include "spread.h"
#include "work_queue.h"

void SpreadStart(int *, char ***) {}

void RunWalkWorkers() {
    const std::vector<pthread_t> workers = StartWorkers(nThreads - 1);
    ThreadBody(nullptr);
    // The walk is over once the main thread leaves it; the others are on their
    // way out by the same rule and are only collected here.
    for (pthread_t t : workers) pthread_join(t, nullptr);
}

int RunSweepRuns(const std::vector<SweepRun> &runs) {
    return RunInTurn(runs);
}
