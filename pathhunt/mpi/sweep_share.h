// The sweep's re-runs spread over the processes of the job.
//
// Process 0 has sorted the numbers into the pairs' lists and hands the
// re-runs out, one at a time to each process that has none (itself
// included), the largest first: snapshots of the whole file system before
// single filesets, then by the count of inode numbers asked for.  A run
// carries its numbers; each process makes its own anonymous working file of
// them and runs the re-run as the sweep of pathhunt does (the same program,
// arguments and inherited working file) with its output caught, and sends
// back how it ended and what it wrote.
// Process 0 writes the outputs run by run in the sweep's own order and ends
// the sweep at the first run in that order that failed, as pathhunt does:
// later runs are not handed out any more, those still running are ended,
// and their output is dropped.
#ifndef PATHHUNT_MPI_SWEEP_SHARE_H
#define PATHHUNT_MPI_SWEEP_SHARE_H

#include <vector>

#include "sweep_run.h"

// Process 0: the whole run of the re-runs; 0, or what ended the sweep.
int LeadSweep(const std::vector<SweepRun> &runs);

// Every other process: serves re-runs until process 0 says stop.
void ServeSweep();

#endif  // PATHHUNT_MPI_SWEEP_SHARE_H
