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

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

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

// open(2) that never waits: a named pipe without a peer does not block the
// connection process (a read-only open succeeds, a write-only one fails with
// ENXIO) and a terminal never becomes the process's controlling terminal.
// The descriptor returned blocks again as an ordinary one does.
int open_at_once(const char *path, int flags, mode_t mode = 0);
// The same for `name` relative to the directory `dirfd` (openat(2)).
int open_at_once(int dirfd, const char *name, int flags, mode_t mode = 0);

// `path` cut at its last "/": the text before it and the name after it.
struct PathParts {
    std::string parent;  // "/a" for "/a/f"; empty when there is none: "/f", "f"
    std::string name;    // "f"; empty for a path that ends with "/"
    // The directory the name lies in when `parent` is empty: the root for
    // "/f", the working directory for "f".
    const char *top = ".";
};
PathParts split_path(const char *path);

// The directory `path` names, opened for reading as the path says it (links
// followed), or -1.
int open_directory(const char *path);
// The directory `name` of `dirfd`, opened for reading without following a
// link there (a link gives -1, ELOOP or ENOTDIR), or -1.
int open_directory_at(int dirfd, const char *name);

// A read-only descriptor for the existing path (a directory too), or -1.
int tarn_open(const char *path);

// Whether the path exists.  A path that cannot be examined for any reason but
// ENOENT counts as existing; so does a file the daemon may not read.  The
// answer comes at once: a named pipe exists (1) without waiting for a writer;
// a socket, which cannot be opened, gives 0.
bool tarn_exists(const char *path);
// The same for `name` relative to the directory `dirfd` (links followed).
bool tarn_exists_at(int dirfd, const char *name);

// The whole content of the symbolic link `name` in `dirfd`, however long.
bool read_link_at(int dirfd, const char *name, std::string *content);

// Whether the entry `name` of `dirfd`, itself (a link is not followed), is
// still the file `file` describes: what the caller made or opened there has
// not been swapped for something else since.
bool still_named(int dirfd, const char *name, const struct stat &file);

// Whether `fd` shows a directory of the file-system identity in force: one
// it has just made, not something another user put in its place meanwhile.
bool is_own_directory(int fd);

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
    // present but cannot be opened as a directory (`endError` says why).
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
    // or -errno of the first change that failed.
    int finish();
};

// What make_directories does with each directory it has made: 0 to accept
// it, else the error number that fails it.
using MadeHook = std::function<int(int fd)>;

// The walk of tarn_mkdirs, shared with the forms that give what they make to
// a user.  Its cut points are every "/" from the third character on and the
// end of the path; each piece between two of them is made, as one name, with
// mkdirat relative to the directory opened before it (the first relative to
// the directory its text names).  A name found present is the client's: it
// is opened (links followed) to walk on, as the path says.  A name made here
// is opened relative to its parent without following a link, and once the
// descriptor shows a directory of the identity in force, `made` gets it and
// answers for that directory: a directory swapped in by someone else
// meanwhile is never handed on (it fails with EPERM), one swapped for a link
// stops the walk.  Below a directory made here nothing was named by the
// client, so nothing below it is followed if it is a link.  Acting for a
// user (`walk->acting`), every step runs with her identity, but for a
// directory made where walk->daemon_makes() holds: that one the daemon
// makes and hands to `made` with its own identity.  Stops at the first
// directory that cannot be made, with the error number that says why;
// otherwise the result is that of the last directory, the whole path (0 for
// a present one): an answer of `made` for a directory above it is not
// reported.  `walk`, when given, gets the last directory.
int make_directories(const char *path, int mode, const MadeHook &made,
                     DirectoryWalk *walk = nullptr);

// Opens the directory a name of `parts` lies in, as make_directories walks
// it but making nothing, with the identity in force (acting for a user when
// `acting`).  0, or -errno; `walk->end` then holds the directory.
int walk_to(const PathParts &parts, bool acting, DirectoryWalk *walk);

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
