// The work queue of the parallel walk and the worker loop.
//
// Directories still to be read wait on one stack (the last queued is read
// first, so the walk goes depth-first).  Workers take items under
// QueueMutex; a worker that finds the stack empty waits on QueueCond while
// some other worker still reads a directory (and so may queue more).  The walk
// is over at the first moment the stack is empty and no worker holds an item:
// the worker that sees it wakes every waiting worker, and each leaves.
#ifndef PATHHUNT_WORK_QUEUE_H
#define PATHHUNT_WORK_QUEUE_H

#include <pthread.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Every output line of the walk, and the found bits of the inode set.
extern pthread_mutex_t OutputMutex;

// Sets up QueueMutex, QueueCond and OutputMutex, in this order, with default
// attributes.  Writes "Error from pthread_..._init" and returns the error
// number on failure.
int InitWalkLocks();

// Queues the directory parentPath/name ("/" and name only when name is not
// empty; name alone when parentPath is empty): 0 or an error number.
int EnqueueWork(std::string_view parentPath, std::string_view name, uint64_t inode,
                uint64_t generation);

// Reads one directory taken from the queue, queueing its subdirectories: 0 or
// an error number.
using ReadDirFn = int (*)(std::string_view path, uint64_t inode, uint64_t generation);

// The reader the workers call.  Null until set: the program sets it to the
// walk's read_dir (walk.h) before the first worker starts, tests to readers
// of their own.
extern ReadDirFn ReadDirP;

// The worker loop: reads directories with ReadDirP until the walk is over.
void *ThreadBody(void *unused);

// Starts count threads running ThreadBody.  One that cannot be started ends
// the process with "Error from pthread_create(%d): %s" (the threads counted
// from 1) and the error number; the others go on meanwhile, but with
// OutputMutex held none of them writes, and the process ends without
// destroying anything under them.
std::vector<pthread_t> StartWorkers(int count);

// For a walk shared with other processes, which may still hand this one
// directories while its own stack is empty.
//
// HoldWalk counts its caller as a worker holding an item, so that workers
// finding the stack empty wait instead of ending the walk; ReleaseWalk ends
// that, and with it the walk when nothing is left.  Both under QueueMutex.
void HoldWalk();
void ReleaseWalk();

// The state of the walk for the holder: idle when the stack is empty and no
// worker but the holder holds an item (nothing more can come up here unless
// another process hands it over); hungry when the stack is empty while a
// worker waits for an item.
struct WalkState {
    bool idle;
    bool hungry;
};
WalkState WalkNow();

// A directory taken off the stack to hand to another process.
struct QueuedDir {
    uint64_t inode;
    uint64_t generation;
    std::string path;
};

// Takes the older half (rounded up) of the stack, the directories nearest
// the top of the tree, but no more than `most` of them, oldest first; empty
// when the stack is.
std::vector<QueuedDir> TakeOlderHalf(size_t most);

#endif  // PATHHUNT_WORK_QUEUE_H
