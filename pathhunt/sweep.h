// The snapshot and fileset sweep of pathhunt -a fsName -i inputFile.
//
// The input file names inode numbers together with the snapshot and the
// fileset to look in.  The sweep learns the snapshots and filesets from the
// listing commands, sorts the numbers into one working file per (snapshot,
// fileset) pair, and runs /usr/dmo/kqfs/bin/pathhunt once per pair, one
// after another, on the root directory of that snapshot and fileset.  Their
// lines go straight to the inherited standard output and error.  Numbers
// that need no walk (a fileset's root directory, a fileset that is not
// linked) are answered by the sweep itself.
//
// The input is read through descriptors from the start, and a working file
// is an anonymous sealed file that its run inherits (sweep_files.h), so
// nothing of the sweep can be swapped by another user or left behind.  A
// hang-up, interrupt or termination signal ends the sweep, passed on to the
// running re-run or listing first (sweep_signals.h).
//
// Single-threaded; runs once per process, in the main thread.
#ifndef PATHHUNT_SWEEP_H
#define PATHHUNT_SWEEP_H

// The whole sweep: 0, or the error number or exit code that ended it (128 +
// the signal for a signal); the exit status of the process.
int scanAllSnapshots();

#endif  // PATHHUNT_SWEEP_H
