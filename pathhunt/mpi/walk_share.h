// The walk spread over the processes of the job.
//
// Every process runs nThreads workers on its own work queue; its main thread
// meanwhile talks to the other processes:
//
// - Stealing.  A process whose queue is empty while none of its workers
//   reads a directory asks a randomly chosen other process for work; that
//   one answers with the older half of its queue (the directories nearest
//   the top of the tree, which hold the most below them), or with nothing.
//   After an empty answer the next request waits a little longer, up to a
//   few milliseconds, so that idle processes do not flood the busy ones.
// - Termination.  A token goes round the ring 0, 1, ..., 0 (the rule of
//   Dijkstra and Safra): every process counts the answers with work it sent
//   minus those it received, turns black when it receives work, and passes
//   the token on only while idle, adding its count and its colour.  When the
//   token comes back to process 0 white, with the counts summing to 0, and
//   process 0 is idle and white, no directory is queued, read or on its way
//   anywhere: the walk is over, and process 0 tells everyone.
// - Output.  Found lines leave a process whole only through process 0,
//   which writes them to its standard output under OutputMutex: mpirun
//   forwards the output of each process separately, and lines of two
//   processes could otherwise mix.  The workers of the other processes write
//   their blocks of whole lines into a socket that keeps each write apart;
//   the main thread sends each block on.
// - The split set (-p, split_set.h).  A worker hands an entry whose number
//   another process holds to the main thread, which sends such entries to
//   their owner in batches; the owner's main thread looks them up and
//   writes the found lines (through process 0, as above).  After the walk
//   every process sends its last batches and an end mark to every other and
//   takes in theirs before its output ends.
// - The end.  The found flags of all processes are combined into process 0
//   (bitwise OR), and so is the exit status: that of the lowest-numbered
//   process that recorded an error (each process's own being its first
//   error, as in pathhunt).
#ifndef PATHHUNT_MPI_WALK_SHARE_H
#define PATHHUNT_MPI_WALK_SHARE_H

#include <cstdint>

// Runs this process's share of the walk, the workers included, until the
// whole walk is over, and combines the found flags (but with the split set,
// where each process keeps its own) and exitrc into process 0.  The
// workers' reader, the walk's locks and the settings are set up; the first
// process has queued the starting directory, rootInode, and written its
// found line when it holds the number.
void ShareWalk(uint64_t rootInode);

#endif  // PATHHUNT_MPI_WALK_SHARE_H
