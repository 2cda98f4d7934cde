// How pathhunt shares out its work: in one process (pathhunt,
// spread_single.cc), or over the processes of an MPI job (pathhunt-mpi,
// mpi/spread_mpi.cc).  The driver and the sweep call these at fixed points,
// so that both programs are built from the same code.
#ifndef PATHHUNT_SPREAD_H
#define PATHHUNT_SPREAD_H

#include <cstdint>
#include <type_traits>
#include <vector>

#include "sweep_run.h"

// First thing in main.  In an MPI job every process but the first serves
// the first one's walk or sweep from here and ends without returning.
void SpreadStart(int *argc, char ***argv);

// Called once the -i values are read: seals the inode set and returns the
// count of distinct wanted numbers; *onlyUnlisted tells whether they are
// one number that no directory lists (0, 1 or 2).
int64_t SealWanted(bool *onlyUnlisted);

// Runs the walk's nThreads workers until the whole walk is over, with the
// first item already queued (where the walk starts, rootInode; its found
// line is the driver's where this process holds the number).  Afterwards the found
// flags and exitrc of this process stand for the whole walk.  A worker that
// cannot be started ends the process.
void RunWalkWorkers(uint64_t rootInode);

// Runs the sweep's re-runs; their output appears run by run in the given
// order, as RunInTurn gives it: 0, or what ended the sweep.
int RunSweepRuns(const std::vector<SweepRun> &runs);

// After the walk: calls call(ctx, number) for every wanted number that was
// never found, in ascending order.
void ForEachNotFound(void (*call)(void *ctx, uint64_t number), void *ctx);

template <class Fn>
void ForEachNotFound(Fn &&fn) {
    using F = std::remove_reference_t<Fn>;
    ForEachNotFound([](void *f, uint64_t number) { (*static_cast<F *>(f))(number); },
                    const_cast<void *>(static_cast<const void *>(&fn)));
}

#endif  // PATHHUNT_SPREAD_H
