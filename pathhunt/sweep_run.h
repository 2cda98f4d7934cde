// One re-run of the sweep: pathhunt on the working file of one (snapshot,
// fileset) pair, and what its end means for the sweep.
#ifndef PATHHUNT_SWEEP_RUN_H
#define PATHHUNT_SWEEP_RUN_H

#include <cstdint>
#include <string>
#include <vector>

struct SweepRun {
    std::vector<std::string> argv;  // the program path first
    std::string root;               // the pair's root directory, for messages
    // How much walking the pair may take, to start the largest first where
    // the runs are spread: a snapshot of the whole file system walks every
    // fileset of it.
    bool wholeFileSystem = false;
    int64_t numbers = 0;  // inode numbers asked for
};

// What a run that ended with wait status `status` means for the sweep: 0, or
// its exit code, or 128 + the signal that ended it (after a message).
int SweepRunResult(const SweepRun &run, int status);

// Runs the re-runs one after another, in order, each one's output going
// straight to the inherited standard output and error: 0, or what ended
// the sweep (the first run that failed; a signal caught).
int RunInTurn(const std::vector<SweepRun> &runs);

// argv as the exec calls want it, pointing into run.
std::vector<const char *> ArgvOf(const SweepRun &run);

#endif  // PATHHUNT_SWEEP_RUN_H
