// The snapshot and fileset sweep of pathhunt -a.
#ifndef PATHHUNT_SWEEP_H
#define PATHHUNT_SWEEP_H

// Runs the whole sweep; its result is the exit status of the process.
int scanAllSnapshots();

#endif  // PATHHUNT_SWEEP_H
