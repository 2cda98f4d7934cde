// Error numbers in the file system's own numbering (Errno) and their
// translation to and from the system's (Linux x86-64) numbering.
//
// The wrappers of wrappers.h return Errno values; their "Rc" forms turn them
// back into system numbers that strerror understands.  Every system number
// 1..129 survives the round trip TARNToSystemErrnoFull(TARNErrnoFull(n)) == n.
#ifndef TARN_PORTABILITY_ERRORS_H
#define TARN_PORTABILITY_ERRORS_H

#include <cstdint>

// 0 success, -1 a failure that left no error number, else a file-system
// error number.
using Errno = int32_t;

// System number -> file-system number: <= 0 unchanged, 1..129 by table,
// above 129 the number plus 1000 (at most INT_MAX).
Errno TARNErrnoFull(int systemNumber);

// Replaces the file system's specific numbers 202..789 that stand for a
// general condition by that condition's number; every other number is
// returned unchanged.
Errno FoldTARNErrno(Errno e);

// File-system number -> system number: 0 gives 0; otherwise folded first; a
// negative result stays; 0..127 by table; 749 gives 529; above 999 the number
// minus 1000; the rest unchanged.
int TARNToSystemErrnoFull(Errno e);

// errno translated; 0 when errno is 0.
Errno plxErrno();
// Sets errno to the system number of e (0 for 0).
void plxSetErrno(Errno e);
// errno translated, for use right after a failed call: never 0.  When errno
// is 0 it emits the error-zero trace event and returns -1.
Errno plxErrnoChecked();

#endif  // TARN_PORTABILITY_ERRORS_H
