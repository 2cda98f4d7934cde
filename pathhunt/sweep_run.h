// One re-run of the sweep: pathhunt on the numbers of one (snapshot,
// fileset) pair, and what its end means for the sweep.
#ifndef PATHHUNT_SWEEP_RUN_H
#define PATHHUNT_SWEEP_RUN_H

#include <cstdint>
#include <string>
#include <vector>

#include "sweep_files.h"
#include "tarn/unique_fd.h"

struct SweepRun {
    // The program path first; its "-i" names kRunInputPath, where the run
    // finds its working file.
    std::vector<std::string> argv;
    std::string numbers;   // the working file's lines, "%lld\n" each
    std::string fileName;  // the working file's name, for /proc and messages
    int64_t firstNumber = 0;
    std::string root;  // the pair's root directory, for messages
    // How much walking the pair may take, to start the largest first where
    // the runs are spread: a snapshot of the whole file system walks every
    // fileset of it.
    bool wholeFileSystem = false;
    int64_t count = 0;  // inode numbers asked for
};

// Makes the run's working file, just before the run starts: 0, or the error
// number with *failed the step that failed.
int MakeRunFile(const SweepRun &run, tarn::UniqueFd *file, FileStep *failed);

// The message for a working file that could not be made.
void ReportRunFileFailure(const SweepRun &run, FileStep failed, int rc);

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
