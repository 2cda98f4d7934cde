// Shell command pipes: run a command line through the Korn shell in a child
// process with one end of a pipe as its standard output (mode "r") or
// standard input (any other mode), and wait for it afterwards.
//
// While pipeClose waits, SIGHUP, SIGINT and SIGQUIT are ignored by the
// calling process (the signal bracket below).  Not safe for concurrent use:
// the bracket's state and signal actions are process-wide.
#ifndef TARN_PORTABILITY_PIPE_H
#define TARN_PORTABILITY_PIPE_H

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>

// Starts commandLine (complete shell text, handed over unchanged: outside text
// in it must be quoted by the caller) under /bin/ksh -c.  Returns the stream
// on the parent's end and stores the child's process id in *pid; returns null
// with errno set when the pipe or the child cannot be made.  A command that
// cannot run shows up as a child that ends at once: status 127 without
// /bin/ksh, 1 when the shell cannot be started.  The parent's end is
// close-on-exec, so later children do not inherit it.
FILE *pipeOpen(const char *commandLine, const char *mode, pid_t *pid);

// Closes the stream (its result is not looked at), then waits for pid,
// repeating a wait interrupted by a signal.  Returns the wait status, or -1
// when the wait failed or pid is 0 (then without waiting).
int pipeClose(FILE *stream, pid_t pid);

// The signal bracket: the outermost Save sets SIGHUP, SIGINT and SIGQUIT to
// be ignored and keeps their previous actions; the matching outermost
// Restore puts them back.  Inner pairs only count.
void SigActionSerialize_Save();
void SigActionSerialize_Restore();
extern struct sigaction sigAction_ohupact;
extern struct sigaction sigAction_ointact;
extern struct sigaction sigAction_oquitact;
extern int32_t sigActionNesting;

// Called around the creation of the pipe and the child; they do nothing.
void acquireForkMutex();
void releaseForkMutex();

#endif  // TARN_PORTABILITY_PIPE_H
