// System and standard I/O call wrappers with one shape: convert the path, make
// the call, return 0 or the failure as an Errno (errors.h), and emit a trace
// record of the failure when failure tracing is on (trace.h).  errno is left
// as the failed call set it.  The "Rc" forms return system error numbers.
//
// The wrappers keep no state and may be called from any thread.
#ifndef TARN_PORTABILITY_WRAPPERS_H
#define TARN_PORTABILITY_WRAPPERS_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "portability/errors.h"

// Whether child processes inherit a descriptor a wrapper creates.
enum Inherit_t : int32_t {
    INHERIT_NO = 0,         // marked close-on-exec
    INHERIT_NO_SYNCED = 1,  // as INHERIT_NO, the creation bracketed by the sync hooks
    INHERIT_YES = 2,        // left inheritable (so is every value above 2)
};

// The hooks around an INHERIT_NO_SYNCED creation, called before and after
// (on every way out).  Both point to syncFuncNoop; nothing in the tools
// changes them, tests do.
using PopenSyncFn = void (*)();
extern PopenSyncFn PopenSyncAcquireP;
extern PopenSyncFn PopenSyncReleaseP;
void syncFuncNoop();

// The platform form of a path: on Linux the path itself.  A null path
// leaves text empty, emits the null-path record and returns 22.
Errno plxPlatformPath(const char *path, std::string &text);

// stat (64-bit file offsets, symbolic links followed).  The record is filled
// on success.  A null path fails with EFAULT, as the kernel reports it.
Errno plxStat(const char *path, struct stat *st);
int plxStatRc(const char *path, struct stat *st);

// fopen, then close-on-exec on its descriptor unless inherit is INHERIT_YES
// or above.  *stream is the stream on success and null otherwise.  A null
// mode fails with EINVAL.
Errno plxFopen(const char *path, const char *mode, FILE **stream, Inherit_t inherit);
int plxFopenRc(const char *path, const char *mode, FILE **stream, Inherit_t inherit);

// fclose of a stream that is not null.
Errno plxFclose(FILE *stream);

Errno plxUnlink(const char *path);

#endif  // TARN_PORTABILITY_WRAPPERS_H
