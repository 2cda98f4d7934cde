// Deleting files, empty directories and whole trees.
//
// A tree is walked only relative to directory descriptors (openat, fstatat
// without following links, unlinkat): no path below the starting directory is
// ever built, so the depth of a tree is bounded only by the descriptor limit,
// never by a path length.  Nothing but directories is ever opened, so a named
// pipe or a device in the tree is removed without being touched, and a
// symbolic link is removed as a link: nothing it points to is walked.
//
// A directory named ".snapshot" that holds entries is where the snapshot
// links of its parent live; a recursive delete that meets one stops there.
#ifndef TARN_DAEMON_DELETION_H
#define TARN_DAEMON_DELETION_H

#include <cstdint>

#include "reply.h"

namespace tarn::daemon {

// Results of a deletion, sent back to the client unchanged.
enum DeleteResult : uint8_t {
    kDeleteFailed = 0,  // nothing more is reported
    kDeleted = 1,
    kDeleteSnapshots = 2,  // refused: a ".snapshot" directory with entries inside
};

// Removes the file, link or directory at `path`.  A directory must be empty
// unless `recursive`, in which case its content goes first.  When the walk
// stops (kDeleteFailed, kDeleteSnapshots) what it removed so far stays
// removed and the rest stays in place.  `path` itself is never tested for
// being a snapshot directory; only entries found below it are.
//
// Trailing "/" and "/." are dropped first, and the last name is then dealt
// with relative to its parent (the rest of the path is resolved as given):
// a symbolic link is removed as a link even as "link/" or "link/.", never
// followed.  A path whose last name is "." or "..", or that names the root
// directory, gives kDeleteFailed and removes nothing.
uint8_t tarn_delete(const char *path, bool recursive);

// Removes everything inside the directory open on `directoryFd`, which stays
// open and the caller's.
uint8_t tarn_delete_dir_content(int directoryFd);

// True when a listing of the directory open on `directoryFd` yields at least
// three entries, i.e. anything besides "." and "..".  The descriptor stays
// open, its position untouched.
bool check_dir_snapshot(int directoryFd);

// The request `d`: the result travels as the reply byte.
Reply handle_delete(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_DELETION_H
