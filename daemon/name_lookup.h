// Looking users and groups up by name in the system's account databases.
//
// The one lookup of user names and the one lookup of group names for the
// whole daemon: login uses the user lookup, the ownership changes use both.
// Both use the reentrant database calls with a buffer owned by the call.  The
// buffer starts at the size the system suggests for one entry (or 16384 bytes
// when it suggests none) and is doubled for as long as the entry does not fit,
// so an entry of any size is found; only a failing allocation ends the growth.
// Names are only ever looked up as names: a string of digits is not an id.
#ifndef TARN_DAEMON_NAME_LOOKUP_H
#define TARN_DAEMON_NAME_LOOKUP_H

#include <sys/types.h>

#include <vector>

namespace tarn::daemon {

enum class LookupResult {
    kFound,     // the ids were stored
    kNotFound,  // the database has no entry of that name (the empty name included)
    kNoMemory,  // no memory for the buffer
    kError,     // a database error other than a too-small buffer
};

// The user `name`: its user id and its primary group id.
LookupResult lookup_user(const char *name, uid_t *uid, gid_t *gid);

// The group `name`: its group id.
LookupResult lookup_group(const char *name, gid_t *gid);

// The groups the user `name`, whose primary group is `gid`, belongs to (the
// primary group among them), as a login would give them.
LookupResult lookup_user_groups(const char *name, gid_t gid, std::vector<gid_t> *groups);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_NAME_LOOKUP_H
