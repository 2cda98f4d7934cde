// Hang-up, interrupt and termination signals during the sweep, and the
// sweep's child processes.
//
// A signal caught is noted (the first one counts) and passed on to the
// child the sweep is waiting for, so that the child ends first and the sweep
// then removes its working files and ends with 128 + the signal.  Signals
// ignored when the sweep starts (nohup, a background job) stay ignored, in
// the sweep and in its children.
#ifndef PATHHUNT_SWEEP_SIGNALS_H
#define PATHHUNT_SWEEP_SIGNALS_H

#include <sys/types.h>

// Installs the handlers.  Called once, before the first child is started.
void CatchSweepSignals();

// 0, or 128 + the first signal caught.
int SweepInterrupted();

// Passes signals on to pid from now on (0: to no one).  The caller clears it
// before it collects the child, so that no signal can reach a process id
// used again.
void PassSignalsTo(pid_t pid);

// Runs program with argv (no shell; standard input, output and error
// inherited) and waits for it, passing signals on to it: 0 with *status its
// wait status, or the error number after a message (which names the program
// when it could not be executed).
int RunAndWait(const char *program, const char *const argv[], int *status);

// Starts program as RunAndWait does, without waiting, its standard output
// and error going to outFd and errFd (-1: inherited), and passes signals on
// to it from then on (none is lost in between): 0 with *child its process
// id, or the error number (no message).
int SpawnPassingSignals(const char *program, const char *const argv[], int outFd, int errFd,
                        pid_t *child);

// The message for a run that could not be started with error rc.
void ReportSpawnFailure(const char *program, int rc);

#endif  // PATHHUNT_SWEEP_SIGNALS_H
