// The plain path operations: small operations on path names that the request
// table calls directly and the file operations reuse.
//
// Each works on the path exactly as the client sent it (no prefix, no
// normalisation; a relative path is taken from the daemon's working directory
// "/"), with the file-system identity in force (the daemon's own, unless an
// As request acts for a user, fs_identity.h) and the connection's
// file-creation mask, and reports its outcome as a small integer.  None logs
// anything.
#ifndef TARN_DAEMON_PATH_OPS_H
#define TARN_DAEMON_PATH_OPS_H

#include <functional>
#include <string>
#include <vector>

#include "dir_fd.h"
#include "reply.h"
#include "tarn/unique_fd.h"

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

// A read-only descriptor for the existing path (a directory too), or -errno.
int tarn_open(const char *path);

// Whether the path exists, as tarn_exists_at answers.
bool tarn_exists(const char *path);

// Renames `source` to `destination`.  Across file systems (EXDEV) and for a
// file moved onto a directory (EISDIR) the move command "mv" does the work,
// with both paths passed as paths, never as options.
int tarn_rename(const char *source, const char *destination);

// Makes the directory `path` and every missing directory above it, with
// `mode` less the creation mask.  Anything already present counts as made.
// The root directory is never made: "/" gives 1 (it exists), "" gives 0.
bool tarn_mkdirs(const char *path, int mode);

// What the walk of make_directories leaves for its caller.
struct DirectoryWalk {
    // Set by the caller: the walk acts for a user, with her identity in
    // force (fs_identity.h), rather than as the daemon itself.
    bool acting = false;
    // The directory of the whole path, open; not valid when the last name is
    // present but cannot be opened as a directory (`endError`, negated, says
    // why).
    tarn::UniqueFd end;
    int endError = 0;
    // Some directory was made by this walk: `end` lies in or below it.
    bool madeSome = false;
    // Acting for a user: so far every directory the walk looked a name up
    // in could be changed by nobody but root, and no name was a symbolic
    // link, so nobody but root decided where the walk went.
    bool rootsRoute = false;
    // Whether the daemon itself, rather than the user it acts for, may
    // make an entry in `end`: only in a directory nobody but root can
    // change, reached by root's route, which she may search but not write.
    // Asked with her identity in force.
    bool daemon_makes() const;
    // Acting for a user, the directories are made open to her (with the
    // owner's read, write and search bits added) so that she can make what
    // lies below them; they are kept here until finish() gives them the
    // mode asked for, once everything below is made.
    std::vector<tarn::UniqueFd> widened;
    int mode = 0;
    // Gives every widened directory its mode (less the creation mask): 0,
    // or the negated error number of the first change that failed.
    int finish();
};

// What make_directories does with each directory it has made: 0 to accept
// it, else the negated error number that fails it.
using MadeHook = std::function<int(int fd)>;

// The walk of tarn_mkdirs, shared with the forms that give what they make to
// a user.  Each name is made with mkdirat in the directory opened before it.
// A name found present is the client's and is followed as the path says; a
// name made here is opened without following a link and handed to `made`
// only once it shows a directory of the identity in force (else -EPERM), and
// no link below it is followed.
// Acting for a user (`walk->acting`) every step runs with her identity, but
// where walk->daemon_makes() holds the daemon makes the directory itself.
// 0, or the negated error number of the first directory that failed; an
// answer of `made` counts only for the last one.
int make_directories(const char *path, int mode, const MadeHook &made,
                     DirectoryWalk *walk = nullptr);

// Opens the directory the last name of `path` lies in, walking to it as
// make_directories does, with the identity in force; with `made` given,
// missing directories are made on the way.  The name goes to `*name`,
// the directory to `walk->end`.  0, or the negated error number.
int walk_to_parent(const char *path, int mode, const MadeHook *made, DirectoryWalk *walk,
                   std::string *name);

// Resolves `path` to its canonical absolute form into `out`, which holds
// kResolvedPathBuffer bytes.  Returns the length, or -1 (a missing component,
// or a result too long for `out`; `out` is then untouched).
int tarn_resolvesymlink(const char *path, char *out);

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
