#include "work_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "output.h"
#include "settings.h"

WorkItem *WorkQueueP = nullptr;
int NWorkersRunning = 0;
int NWorkersWaiting = 0;
pthread_mutex_t QueueMutex;
pthread_cond_t QueueCond;
pthread_mutex_t OutputMutex;
ReadDirFn ReadDirP = nullptr;

namespace {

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
