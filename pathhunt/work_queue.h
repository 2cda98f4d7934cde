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
#include <string_view>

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

#endif  // PATHHUNT_WORK_QUEUE_H
