// How pathhunt shares out its work: in one process (pathhunt,
// spread_single.cc), or over the processes of an MPI job (pathhunt-mpi,
// mpi/spread_mpi.cc).  The driver and the sweep call these at fixed points,
// so that both programs are built from the same code.
#ifndef PATHHUNT_SPREAD_H
#define PATHHUNT_SPREAD_H

#include <vector>

#include "sweep_run.h"

// First thing in main.  In an MPI job every process but the first serves
// the first one's walk or sweep from here and ends without returning.
void SpreadStart(int *argc, char ***argv);

// Runs the walk's nThreads workers until the whole walk is over, with the
// first item already queued (where the walk starts).  Afterwards the found
// flags and exitrc of this process stand for the whole walk.  A worker that
// cannot be started ends the process.
void RunWalkWorkers();

// Runs the sweep's re-runs; their output appears run by run in the given
// order, as RunInTurn gives it: 0, or what ended the sweep.
int RunSweepRuns(const std::vector<SweepRun> &runs);

#endif  // PATHHUNT_SPREAD_H
