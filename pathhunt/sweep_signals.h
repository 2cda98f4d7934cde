// Hang-up, interrupt and termination signals during the sweep, and the
// sweep's child processes.
//
// A signal caught is noted (the first one counts) and passed on to the
// child the sweep is waiting for (to the whole process group of a listing
// command), so that the child ends first and the sweep then ends with 128 +
// the signal.  A signal caught before a child would start keeps it from
// starting: between the first listing and the end no signal is lost.
// Signals ignored when the sweep starts (nohup, a background job) stay
// ignored, in the sweep and in its children.
#ifndef PATHHUNT_SWEEP_SIGNALS_H
#define PATHHUNT_SWEEP_SIGNALS_H

#include <sys/types.h>

#include <cstdio>

// Installs the handlers.  Called once, before the first child is started.
void CatchSweepSignals();

// 0, or 128 + the first signal caught.
int SweepInterrupted();

// Passes signals on to pid from now on (0: to no one; below 0: to the
// process group -pid).  The caller clears it before it collects the child,
// so that no signal can reach a process id used again.
void PassSignalsTo(pid_t pid);

// Runs program with argv (no shell; standard input, output and error
// inherited, inputFd as descriptor 3 unless it is -1) and waits for it,
// passing signals on to it: 0 with *status its wait status, or the error
// number after a message (which names the program when it could not be
// executed), or 128 + the signal that was caught before it could start.
int RunAndWait(const char *program, const char *const argv[], int inputFd, int *status);

// Starts program as RunAndWait does, without waiting, its standard output
// and error going to outFd and errFd (-1: inherited), and passes signals on
// to it from then on (none is lost in between): 0 with *child its process
// id, or the error number (no message); EINTR when a signal was caught
// before, and nothing started.
int SpawnPassingSignals(const char *program, const char *const argv[], int outFd, int errFd,
                        int inputFd, pid_t *child);

// Starts a listing: commandLine under the Korn shell, as the leader of a
// process group of its own, its standard output the stream returned; signals
// are passed on to the whole group from then on.  Null with *rc the error
// number (EINTR: a signal was caught before, and nothing started).
FILE *StartListing(const char *commandLine, pid_t *group, int *rc);

// Closes the listing's stream, waits for the shell, ends whatever is left
// of its process group and collects the shell: its wait status, or -1.
int EndListing(FILE *out, pid_t group);

// The message for a run that could not be started with error rc.
void ReportSpawnFailure(const char *program, int rc);

#endif  // PATHHUNT_SWEEP_SIGNALS_H
