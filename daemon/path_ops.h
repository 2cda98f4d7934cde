// The plain path operations: small operations on path names that the request
// table calls directly and the file operations reuse.
//
// Each works on the path exactly as the client sent it (no prefix, no
// normalisation; a relative path is taken from the daemon's working directory
// "/"), with the daemon's own identity and the connection's file-creation
// mask, and reports its outcome as a small integer.  None logs anything.
#ifndef TARN_DAEMON_PATH_OPS_H
#define TARN_DAEMON_PATH_OPS_H

#include <sys/types.h>

#include <functional>

#include "reply.h"

namespace tarn::daemon {

// Results of tarn_rename.
enum RenameResult {
    kRenameMoveFailed = 0,  // the move command ran and did not report success
    kRenamed = 1,           // renamed or moved; also when rename refused with EBUSY
    kRenameFailed = 2,      // rename failed with an error other than EBUSY, EXDEV, EISDIR
    kRenameNoMemory = 3,    // no memory for the move command
    kRenameMoveNotRun = 4,  // the move command did not start or its status was lost
};

// The buffer tarn_resolvesymlink fills: a resolved path of up to 1023
// characters and its zero byte.
inline constexpr int kResolvedPathBuffer = 1024;

// open(2) that never waits: a named pipe without a peer does not block the
// connection process (a read-only open succeeds, a write-only one fails with
// ENXIO) and a terminal never becomes the process's controlling terminal.
// The descriptor returned blocks again as an ordinary one does.
int open_at_once(const char *path, int flags, mode_t mode = 0);

// A read-only descriptor for the existing path (a directory too), or -1.
int tarn_open(const char *path);

// Whether the path exists.  A path that cannot be examined for any reason but
// ENOENT counts as existing; so does a file the daemon may not read.  The
// answer comes at once: a named pipe exists (1) without waiting for a writer;
// a socket, which cannot be opened, gives 0.
bool tarn_exists(const char *path);

// Renames `source` to `destination`.  Across file systems (EXDEV) and for a
// file moved onto a directory (EISDIR) the move command "mv" does the work,
// with both paths passed as paths, never as options.
int tarn_rename(const char *source, const char *destination);

// Makes the directory `path` and every missing directory above it, with
// `mode` less the creation mask.  Anything already present counts as made.
// The root directory is never made: "/" gives 1 (it exists), "" gives 0.
bool tarn_mkdirs(const char *path, int mode);

// The walk of tarn_mkdirs, shared with the forms that give what they make to
// a user: each directory made here (not one found present) is passed to
// `made`, whose answer is that directory's status; a present one's status is
// true.  Stops with false at the first directory that cannot be made;
// otherwise the result is the status of the last directory, the whole path.
bool make_directories(const char *path, int mode, const std::function<bool(const char *)> &made);

// Makes a symbolic link at `linkpath` whose content is `target`, unchanged.
bool tarn_createsymlink(const char *target, const char *linkpath);

// Resolves `path` to its canonical absolute form into `out`, which holds
// kResolvedPathBuffer bytes.  Returns the length, or -1 (a missing component,
// or a result too long for `out`; `out` is then untouched).
int tarn_resolvesymlink(const char *path, char *out);

// Sets the mode of `path` (links followed) to `mode`, all bits as given.
bool tarn_chmod(const char *path, int mode);

// The handlers of the requests e, o, r, m, s, y and p.
Reply handle_exists(const Fields &fields);
Reply handle_open(const Fields &fields);
Reply handle_rename(const Fields &fields);
Reply handle_mkdirs(const Fields &fields);
Reply handle_createsymlink(const Fields &fields);
Reply handle_resolvesymlink(const Fields &fields);
Reply handle_chmod(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_PATH_OPS_H
