#include "work_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "output.h"
#include "settings.h"

pthread_mutex_t OutputMutex;
ReadDirFn ReadDirP = nullptr;

namespace {

// One directory to read.  The path is stored inline after the fixed fields,
// so an item is one allocation.
struct WorkItem {
    WorkItem *next;       // the item below on the stack; cleared when taken
    uint64_t inode;       // the directory's inode number
    uint64_t generation;  // its generation number (0 for the starting directory)
    size_t pathLen;

    const char *path() const { return reinterpret_cast<const char *>(this + 1); }
    char *path() { return reinterpret_cast<char *>(this + 1); }
    std::string_view pathView() const { return {path(), pathLen}; }
};

struct WorkItemFree {
    void operator()(WorkItem *item) const { std::free(item); }
};
using WorkItemPtr = std::unique_ptr<WorkItem, WorkItemFree>;

WorkItem *WorkQueueP = nullptr;  // top of the stack
int NWorkersRunning = 0;         // workers holding an item, plus those not yet asking
int NWorkersWaiting = 0;         // workers waiting on QueueCond, not yet signalled
pthread_mutex_t QueueMutex;
pthread_cond_t QueueCond;

// The result `rc` of the threads call `call`, complained about when not 0.
int Checked(const char *call, int rc) {
    if (rc != 0) Complain("Error in %s: %s\n", call, strerror(rc));
    return rc;
}

int LockQueue() {
    return Checked("pthread_mutex_lock", pthread_mutex_lock(&QueueMutex));
}

int UnlockQueue() {
    return Checked("pthread_mutex_unlock", pthread_mutex_unlock(&QueueMutex));
}

// For the workers, whose failures go to the walk's exit status as no caller
// sees them: true when `rc` is 0, otherwise it is recorded as the exit status.
bool Succeeded(int rc) {
    RecordExitrc(rc);
    return rc == 0;
}

// Takes the next directory, waiting while others may still queue some; null
// when the walk is over (or the queue failed, then exitrc holds why).
WorkItemPtr DequeueWork() {
    if (!Succeeded(LockQueue())) return nullptr;
    NWorkersRunning--;
    WorkItemPtr item;
    for (;;) {
        if (WorkQueueP != nullptr) {
            item.reset(WorkQueueP);
            WorkQueueP = item->next;
            item->next = nullptr;
            NWorkersRunning++;
            break;
        }
        // Below zero once workers have left: late starters must see the end too.
        if (NWorkersRunning <= 0) {
            if (NWorkersWaiting > 0) {
                NWorkersWaiting = 0;
                Succeeded(Checked("pthread_cond_broadcast", pthread_cond_broadcast(&QueueCond)));
            }
            break;
        }
        NWorkersWaiting++;
        if (!Succeeded(Checked("pthread_cond_wait", pthread_cond_wait(&QueueCond, &QueueMutex)))) {
            pthread_mutex_unlock(&QueueMutex);
            return nullptr;
        }
    }
    // On failure an item taken is dropped with the queue.
    if (!Succeeded(UnlockQueue())) return nullptr;
    return item;
}

}  // namespace

int InitWalkLocks() {
    int rc = pthread_mutex_init(&QueueMutex, nullptr);
    if (rc == 0) {
        rc = pthread_cond_init(&QueueCond, nullptr);
        if (rc != 0) {
            Complain("Error from pthread_cond_init: %s\n", strerror(rc));
            return rc;
        }
        rc = pthread_mutex_init(&OutputMutex, nullptr);
    }
    if (rc != 0) Complain("Error from pthread_mutex_init: %s\n", strerror(rc));
    return rc;
}

int EnqueueWork(std::string_view parentPath, std::string_view name, uint64_t inode,
                uint64_t generation) {
    // parent/name; the parent alone for an empty name, the name alone for an
    // empty parent.
    const bool withName = parentPath.empty() || !name.empty();
    const bool slash = !parentPath.empty() && !name.empty();
    const size_t len = parentPath.size() + (slash ? 1 : 0) + (withName ? name.size() : 0);
    WorkItemPtr item(static_cast<WorkItem *>(std::malloc(sizeof(WorkItem) + len + 1)));
    if (!item) {
        Complain("Out of memory.\n");
        return ENOMEM;
    }
    item->next = nullptr;
    item->inode = inode;
    item->generation = generation;
    item->pathLen = len;
    char *p = item->path();
    std::memcpy(p, parentPath.data(), parentPath.size());
    p += parentPath.size();
    if (slash) *p++ = '/';
    if (withName) {
        std::memcpy(p, name.data(), name.size());
        p += name.size();
    }
    *p = '\0';

    if (int rc = LockQueue()) return rc;
    item->next = WorkQueueP;
    WorkQueueP = item.release();
    int signalRc = 0;
    if (NWorkersWaiting > 0) {
        NWorkersWaiting--;
        signalRc = Checked("pthread_cond_signal", pthread_cond_signal(&QueueCond));
    }
    if (int rc = UnlockQueue()) return rc;
    return signalRc;
}

void *ThreadBody(void *) {
    if (!Succeeded(LockQueue())) return nullptr;
    NWorkersRunning++;
    if (!Succeeded(UnlockQueue())) {
        NWorkersRunning--;
        return nullptr;
    }

    while (WorkItemPtr item = DequeueWork()) {
        RecordExitrc(ReadDirP(item->pathView(), item->inode, item->generation));
    }

    if (!Succeeded(LockQueue())) return nullptr;
    NWorkersRunning--;
    Succeeded(UnlockQueue());
    return nullptr;
}

std::vector<pthread_t> StartWorkers(int count) {
    std::vector<pthread_t> workers;
    for (int i = 1; i <= count; ++i) {
        pthread_t t;
        const int rc = pthread_create(&t, nullptr, ThreadBody, nullptr);
        if (rc != 0) {
            pthread_mutex_lock(&OutputMutex);
            Complain("Error from pthread_create(%d): %s\n", i, strerror(rc));
            ExitFlushed(rc);
        }
        workers.push_back(t);
    }
    return workers;
}

namespace {
int walkHolds = 0;  // under QueueMutex
}  // namespace

void HoldWalk() {
    pthread_mutex_lock(&QueueMutex);
    walkHolds++;
    NWorkersRunning++;
    pthread_mutex_unlock(&QueueMutex);
}

void ReleaseWalk() {
    pthread_mutex_lock(&QueueMutex);
    walkHolds--;
    NWorkersRunning--;
    if (WorkQueueP == nullptr && NWorkersRunning <= 0 && NWorkersWaiting > 0) {
        NWorkersWaiting = 0;
        pthread_cond_broadcast(&QueueCond);
    }
    pthread_mutex_unlock(&QueueMutex);
}

WalkState WalkNow() {
    pthread_mutex_lock(&QueueMutex);
    const WalkState state = {WorkQueueP == nullptr && NWorkersRunning <= walkHolds,
                             WorkQueueP == nullptr && NWorkersWaiting > 0};
    pthread_mutex_unlock(&QueueMutex);
    return state;
}

std::vector<QueuedDir> TakeOlderHalf(size_t most) {
    std::vector<QueuedDir> taken;
    pthread_mutex_lock(&QueueMutex);
    size_t n = 0;
    for (WorkItem *i = WorkQueueP; i != nullptr; i = i->next) n++;
    // Keep the newer half on top; cut below it.
    WorkItem **cut = &WorkQueueP;
    for (size_t keep = std::max(n / 2, n > most ? n - most : 0); keep > 0; --keep) {
        cut = &(*cut)->next;
    }
    WorkItem *older = *cut;
    *cut = nullptr;
    pthread_mutex_unlock(&QueueMutex);
    for (WorkItem *i = older; i != nullptr;) {
        WorkItemPtr item(i);
        i = i->next;
        taken.push_back({item->inode, item->generation, std::string(item->pathView())});
    }
    // The stack lists the newest first.
    std::reverse(taken.begin(), taken.end());
    return taken;
}
