// The split form of pathhunt-mpi's inode set (-p), for wanted sets larger
// than one node's memory: every wanted number is held by one process only,
// its owner, chosen by a hash of the number.
//
// Process 0 reads the numbers as pathhunt does and sends each to its owner
// in batches while it reads; the others keep what they get.  In the walk, a
// process hands every entry whose number it does not hold to the owner,
// which looks it up and writes the found line (walk_share.h).  The report of
// numbers not found merges the owners' ascending lists in process 0.
#ifndef PATHHUNT_MPI_SPLIT_SET_H
#define PATHHUNT_MPI_SPLIT_SET_H

#include <cstdint>

namespace split {

// Takes "-p" out of the command line (wherever it stands but as the value of
// -a, -i, -s or -t) before the driver reads it; true when it was there.
bool TakeOption(int *argc, char **argv);
bool On();

// The process that holds a number.
int OwnerOf(uint64_t number);

// Process 0, from the start: numbers another process holds go to it.
void StartDiverting();

// Every process, once: the end of the numbers (process 0 sends its last
// batches and the end; the others keep numbers until then), then the
// count of distinct numbers of the whole job into process 0.  A process
// that is leaving (`sealed` false) counts none of its own.  Returns the
// count (in process 0) and sets *onlyUnlisted as SealWanted does.
int64_t EndNumbers(bool sealed, bool *onlyUnlisted);
bool NumbersEnded();

// After the walk: the others send their numbers never found to process 0,
// which calls call(ctx, number) for all of them in ascending order.
void SendNotFound();
void MergeNotFound(void (*call)(void *ctx, uint64_t number), void *ctx);

}  // namespace split

#endif  // PATHHUNT_MPI_SPLIT_SET_H
