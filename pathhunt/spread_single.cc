// pathhunt alone: the walk's workers are threads of this process, the
// sweep's re-runs run one after another.
#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "output.h"
#include "settings.h"
#include "spread.h"
#include "work_queue.h"

void SpreadStart(int *, char ***) {}

void RunWalkWorkers() {
    std::vector<pthread_t> workers;
    for (int i = 1; i < nThreads; ++i) {
        pthread_t t;
        const int rc = pthread_create(&t, nullptr, ThreadBody, nullptr);
        if (rc != 0) {
            // The workers already started go on walking: with OutputMutex
            // held none of them is writing or can start to, and the
            // process ends without destroying anything under them.
            pthread_mutex_lock(&OutputMutex);
            fprintf(stderr, "Error from pthread_create(%d): %s\n", i, strerror(rc));
            ExitFlushed(rc);
        }
        workers.push_back(t);
    }
    ThreadBody(nullptr);
    // The walk is over once the main thread leaves it; the others are on their
    // way out by the same rule and are only collected here.
    for (pthread_t t : workers) pthread_join(t, nullptr);
}

int RunSweepRuns(const std::vector<SweepRun> &runs) {
    return RunInTurn(runs);
}
