// Snapshots of a directory, seen as symbolic links in its ".snapshot".
//
// The file system snapshots itself whole and shows each snapshot at
// <mount point>/.snapshots/<name>.  Creating a snapshot of D runs
// "kqcrsnapshot <device> <name>" for the first file system of the details
// table (the smallest mount point, details.h) and then links
//   D/.snapshot/<link> -> <mount point>/.snapshots/<name>/<D below the mount point>
// Deleting reads the snapshot's name back from the link, runs
// "kqdelsnapshot <device> <name>" and removes the link; renaming moves the
// link only.  The commands run without a shell; one that cannot be run, or
// that exits with a status other than 0, has failed: creation then makes no
// link, deletion keeps it.
//
// D is an absolute path, taken as sent (links in it followed); a link name is
// one name (not empty, no '/', not "." or "..").  Anything else answers 0 and
// nothing is done.  D/.snapshot is never followed when it is a symbolic
// link: every link is made, read, renamed and removed relative to the
// directory itself, which the owner of D may change at any moment.  For h a
// new D/.snapshot is made with the identity of D's owner and group, so it is
// theirs from birth; H acting for a user reaches and makes D, D/.snapshot
// and the link with her identity.  Every link made is marked as made for D,
// by D's path as sent and for the snapshot's id (an attribute only root can
// set or read), and deletion follows only a link so marked for the D it is
// sent, to the snapshot of that id.  The
// mount-point test and the link content use D's real path, so a link always
// leads to D's own image in the snapshot.
//
// Results: 1 done; 0 failed; 2 the snapshot command failed; 3 (creation
// only) the daemon does not run as the superuser.
#ifndef TARN_DAEMON_SNAPSHOTS_H
#define TARN_DAEMON_SNAPSHOTS_H

#include "reply.h"

namespace tarn::daemon {

// The directory of snapshot links in a directory (a recursive delete stops
// at one that holds entries, deletion.h).
inline constexpr const char kSnapshotLinkDir[] = ".snapshot";

// The requests h, H, I and i.
Reply handle_createsnapshot(const Fields &fields);
Reply handle_createsnapshotAs(const Fields &fields);
Reply handle_deletesnapshot(const Fields &fields);
Reply handle_renamesnapshot(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_SNAPSHOTS_H
