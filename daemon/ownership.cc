#include "ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "name_lookup.h"
#include "path_ops.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// 0 when a lookup found the name, else why not (negated).
int lookup_error(LookupResult result) {
    switch (result) {
        case LookupResult::kFound:
            return 0;
        case LookupResult::kNotFound:
            return -EINVAL;  // no error number explains a name that is not there
        case LookupResult::kNoMemory:
            return -ENOMEM;
        case LookupResult::kError:
            break;
    }
    return -EIO;
}

// The ids `user` and `group` stand for; -1 (unchanged) for an empty name.
int resolve_owner(const char *user, const char *group, uid_t *uid, gid_t *gid) {
    *uid = static_cast<uid_t>(-1);
    *gid = static_cast<gid_t>(-1);
    gid_t primaryGroup;
    if (user[0] != '\0') {
        if (const int error = lookup_error(lookup_user(user, uid, &primaryGroup))) return error;
    }
    return group[0] == '\0' ? 0 : lookup_error(lookup_group(group, gid));
}

}  // namespace

int tarn_chown(const char *path, const char *user, const char *group) {
    uid_t uid;
    gid_t gid;
    if (const int error = resolve_owner(user, group, &uid, &gid)) return error;
    return ::chown(path, uid, gid) == 0 ? 0 : -errno;
}

int resolve_acting_for(const char *user, const char *group, ActingFor *who) {
    if (const int error = resolve_owner(user, group, &who->uid, &who->gid)) return error;
    who->acting = user[0] != '\0';
    if (!who->acting) return 0;
    uid_t uid;
    gid_t primary;
    std::vector<gid_t> groups;
    if (const int error = lookup_error(lookup_user(user, &uid, &primary))) return error;
    if (const int error = lookup_error(lookup_user_groups(user, primary, &groups))) return error;
    const bool member = std::find(groups.begin(), groups.end(), who->gid) != groups.end();
    who->who.uid = uid;
    who->who.gid = group[0] != '\0' && member ? who->gid : primary;
    who->who.groups = std::move(groups);
    return 0;
}

int give_fd(int fd, const ActingFor &who) {
    return ::fchown(fd, who.uid, who.gid) == 0 ? 0 : -errno;
}

int give_link(int dirfd, const char *name, const ActingFor &who) {
    // O_PATH: the link itself, whatever it points to; checked and changed
    // through the same descriptor, so through the same inode.
    const int fd = openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -errno;
    const tarn::UniqueFd link(fd);
    struct stat st;
    if (fstat(link.get(), &st) != 0) return -errno;
    if (!S_ISLNK(st.st_mode) || st.st_uid != current_fsuid()) return -EPERM;
    const int rc =
        ::fchownat(link.get(), "", who.uid, who.gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
    return rc == 0 ? 0 : -errno;
}

namespace {

// Makes the link `linkPath` holding `target` and gives the link itself to
// `user` and `group` (give_link).  Acting for a user, the link is made with
// her identity in the directory walk_to_parent reached, unless
// DirectoryWalk::daemon_makes holds there.  An unknown name makes nothing;
// false when the link could not be made or given away (it stays then).
bool tarn_createsymlinkAs(const char *target, const char *linkPath, const char *user,
                          const char *group) {
    ActingFor who;
    if (resolve_acting_for(user, group, &who) != 0) return false;
    // A path ending in "/" names no link to make.
    if (split_path(linkPath).name.empty()) return false;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return false;
    DirectoryWalk walk;
    walk.acting = who.acting;
    std::string name;
    if (walk_to_parent(linkPath, 0, nullptr, &walk, &name) != 0) return false;
    std::optional<ActingAs> daemon;
    if (walk.daemon_makes() && daemon.emplace(ActingAs::own()).error() != 0) return false;
    if (symlinkat(target, walk.end.get(), name.c_str()) != 0) return false;
    return give_link(walk.end.get(), name.c_str(), who) == 0;
}

}  // namespace

Reply handle_chown(const Fields &f) {
    return status_reply(tarn_chown(f.str(0), f.str(1), f.str(2)) == 0);
}

Reply handle_createsymlinkAs(const Fields &f) {
    return status_reply(tarn_createsymlinkAs(f.str(0), f.str(1), f.str(2), f.str(3)));
}

}  // namespace tarn::daemon
