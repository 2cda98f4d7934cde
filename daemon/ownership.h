// Changing the owner and group of a path by user and group name.
//
// Clients name owners as text; the names are looked up in the account
// databases (name_lookup.h) and only ever as names, never as numeric ids.  An
// empty name leaves that half of the ownership unchanged.  The user is
// resolved before the group and nothing changes until both are resolved, so an
// unknown group leaves the owner as it was too.
//
// The changes answer as the thread calls do: 0 when both names resolved and
// the change was made, else why not: EINVAL for a name the databases do not
// hold, ENOMEM or EIO when a lookup could not be made, else the error number
// of the call that failed.
#ifndef TARN_DAEMON_OWNERSHIP_H
#define TARN_DAEMON_OWNERSHIP_H

#include "reply.h"

namespace tarn::daemon {

// Gives `path` (a symbolic link is followed) to `user` and `group`.
int tarn_chown(const char *path, const char *user, const char *group);

// The same for what `fd` refers to: the file or directory the caller opened
// or made, whatever names lead to it by now.
int tarn_fchown(int fd, const char *user, const char *group);

// The same for the symbolic link `name` of the directory `dirfd`, itself,
// and only while it is a link the daemon owns (the one it has just made):
// the link is opened without being followed, checked and changed through
// that one descriptor, so a name swapped meanwhile gives nothing away: EPERM
// when it is not such a link.
int tarn_lchown(int dirfd, const char *name, const char *user, const char *group);

// The requests `n` and `S`.
Reply handle_chown(const Fields &fields);
Reply handle_createsymlinkAs(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_OWNERSHIP_H
