// Changing the owner and group of a path by user and group name.
//
// Clients name owners as text; the names are looked up in the account
// databases (name_lookup.h) and only ever as names, never as numeric ids.  An
// empty name leaves that half of the ownership unchanged.  The user is
// resolved before the group and nothing changes until both are resolved, so an
// unknown group leaves the owner as it was too.
//
// The changes answer 0 when both names resolved and the change was made,
// else why not, negated: -EINVAL for a name the databases do not hold,
// -ENOMEM or -EIO when a lookup could not be made, else the error of the
// call that failed.
#ifndef TARN_DAEMON_OWNERSHIP_H
#define TARN_DAEMON_OWNERSHIP_H

#include <sys/types.h>

#include "fs_identity.h"
#include "reply.h"

namespace tarn::daemon {

// What an As request names, resolved before anything is made: the identity
// its steps run with and the owner and group it gives.
struct ActingFor {
    // A user was named: the steps run with `who`, the user's own ids and
    // groups (the named group instead of the primary one when the user
    // belongs to it).  Without a user name the daemon acts as itself.
    bool acting = false;
    FsIdentity who;
    uid_t uid = static_cast<uid_t>(-1);  // -1: the owner stays
    gid_t gid = static_cast<gid_t>(-1);  // -1: the group stays
};

// Resolves the names of an As request.  0, or -EINVAL for a name the
// databases do not hold, -ENOMEM or -EIO when a lookup could not be made.
int resolve_acting_for(const char *user, const char *group, ActingFor *who);

// Gives what `fd` refers to the owner and group `who` names, with the
// identity in force (acting for a user, the kernel lets her only change
// the group of her own, to one of her groups).  0 or -errno.
int give_fd(int fd, const ActingFor &who);

// The same for the symbolic link `name` of `dirfd` itself, and only while it
// is a link owned by the identity in force (one it has just made): opened
// without being followed, checked and changed through that one descriptor,
// so a name swapped meanwhile gives nothing away (-EPERM).
int give_link(int dirfd, const char *name, const ActingFor &who);

// Gives `path` (a symbolic link is followed) to `user` and `group`.
int tarn_chown(const char *path, const char *user, const char *group);

// The requests `n` and `S`.
Reply handle_chown(const Fields &fields);
Reply handle_createsymlinkAs(const Fields &fields);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_OWNERSHIP_H
