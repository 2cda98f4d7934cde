#include "ownership.h"

#include <unistd.h>

#include <cerrno>

#include "name_lookup.h"
#include "path_ops.h"

namespace tarn::daemon {

namespace {

// False when a lookup found nothing or failed.  A name that is simply not
// there leaves errno 0: no error number explains it, whatever the database
// code left behind.
bool resolved(LookupResult result) {
    if (result == LookupResult::kNotFound) errno = 0;
    return result == LookupResult::kFound;
}

// The ids `user` and `group` stand for; -1 (unchanged) for an empty name.
bool resolve_owner(const char *user, const char *group, uid_t *uid, gid_t *gid) {
    *uid = static_cast<uid_t>(-1);
    *gid = static_cast<gid_t>(-1);
    gid_t primaryGroup;
    if (user[0] != '\0' && !resolved(lookup_user(user, uid, &primaryGroup))) return false;
    return group[0] == '\0' || resolved(lookup_group(group, gid));
}

template <typename Change>
bool change_owner(const char *path, const char *user, const char *group, Change change) {
    uid_t uid;
    gid_t gid;
    if (!resolve_owner(user, group, &uid, &gid)) return false;
    errno = 0;
    return change(path, uid, gid) == 0;
}

}  // namespace

bool tarn_chown(const char *path, const char *user, const char *group) {
    return change_owner(path, user, group, ::chown);
}

bool tarn_lchown(const char *path, const char *user, const char *group) {
    return change_owner(path, user, group, ::lchown);
}

bool tarn_createsymlinkAs(const char *target, const char *linkPath, const char *user,
                          const char *group) {
    if (!tarn_createsymlink(target, linkPath)) return false;
    return tarn_lchown(linkPath, user, group);
}

Reply handle_chown(const Fields &f) {
    return status_reply(tarn_chown(f.str(0), f.str(1), f.str(2)));
}

Reply handle_createsymlinkAs(const Fields &f) {
    return status_reply(tarn_createsymlinkAs(f.str(0), f.str(1), f.str(2), f.str(3)));
}

}  // namespace tarn::daemon
