#include "work_queue.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "settings.h"

WorkItem *WorkQueueP = nullptr;
int NWorkersRunning = 0;
int NWorkersWaiting = 0;
pthread_mutex_t QueueMutex;
pthread_cond_t QueueCond;
pthread_mutex_t OutputMutex;

namespace {

void Complain(const char *call, int rc) {
    fprintf(stderr, "Error in %s: %s\n", call, strerror(rc));
}

}  // namespace

int InitWalkLocks() {
    int rc = pthread_mutex_init(&QueueMutex, nullptr);
    if (rc == 0) {
        rc = pthread_cond_init(&QueueCond, nullptr);
        if (rc != 0) {
            fprintf(stderr, "Error from pthread_cond_init: %s\n", strerror(rc));
            return rc;
        }
        rc = pthread_mutex_init(&OutputMutex, nullptr);
    }
    if (rc != 0) fprintf(stderr, "Error from pthread_mutex_init: %s\n", strerror(rc));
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
        fprintf(stderr, "Out of memory.\n");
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

    int rc = pthread_mutex_lock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_lock", rc);
        return rc;
    }
    item->next = WorkQueueP;
    WorkQueueP = item.release();
    int signalRc = 0;
    if (NWorkersWaiting > 0) {
        NWorkersWaiting--;
        signalRc = pthread_cond_signal(&QueueCond);
        if (signalRc != 0) Complain("pthread_cond_signal", signalRc);
    }
    rc = pthread_mutex_unlock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_unlock", rc);
        return rc;
    }
    return signalRc;
}

WorkItemPtr DequeueWork() {
    int rc = pthread_mutex_lock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_lock", rc);
        RecordExitrc(rc);
        return nullptr;
    }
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
                rc = pthread_cond_broadcast(&QueueCond);
                if (rc != 0) {
                    Complain("pthread_cond_broadcast", rc);
                    RecordExitrc(rc);
                }
            }
            break;
        }
        NWorkersWaiting++;
        rc = pthread_cond_wait(&QueueCond, &QueueMutex);
        if (rc != 0) {
            Complain("pthread_cond_wait", rc);
            RecordExitrc(rc);
            pthread_mutex_unlock(&QueueMutex);
            return nullptr;
        }
    }
    rc = pthread_mutex_unlock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_unlock", rc);
        RecordExitrc(rc);
        return nullptr;  // an item taken is dropped with the queue
    }
    return item;
}

void *ThreadBody(void *) {
    int rc = pthread_mutex_lock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_lock", rc);
        RecordExitrc(rc);
        return nullptr;
    }
    NWorkersRunning++;
    rc = pthread_mutex_unlock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_unlock", rc);
        NWorkersRunning--;
        RecordExitrc(rc);
        return nullptr;
    }

    while (WorkItemPtr item = DequeueWork()) {
        RecordExitrc(read_dir(item->pathView(), item->inode, item->generation));
    }

    rc = pthread_mutex_lock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_lock", rc);
        RecordExitrc(rc);
        return nullptr;
    }
    NWorkersRunning--;
    rc = pthread_mutex_unlock(&QueueMutex);
    if (rc != 0) {
        Complain("pthread_mutex_unlock", rc);
        RecordExitrc(rc);
    }
    return nullptr;
}
