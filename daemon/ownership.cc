#include "ownership.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "name_lookup.h"
#include "path_ops.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// 0 when a lookup found the name, else why not.
int lookup_error(LookupResult result) {
    switch (result) {
        case LookupResult::kFound:
            return 0;
        case LookupResult::kNotFound:
            return EINVAL;  // no error number explains a name that is not there
        case LookupResult::kNoMemory:
            return ENOMEM;
        case LookupResult::kError:
            break;
    }
    return EIO;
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

// Resolves the names, then makes `change(uid, gid)`, one ownership call
// answering 0 or an error number.
template <typename Change>
int change_owner(const char *user, const char *group, Change change) {
    uid_t uid;
    gid_t gid;
    if (const int error = resolve_owner(user, group, &uid, &gid)) return error;
    return change(uid, gid);
}

// 0 when a system call answered `rc` 0, else its error number.
int call_error(int rc) {
    return rc == 0 ? 0 : errno;
}

}  // namespace

int tarn_chown(const char *path, const char *user, const char *group) {
    return change_owner(
        user, group, [path](uid_t uid, gid_t gid) { return call_error(::chown(path, uid, gid)); });
}

int tarn_fchown(int fd, const char *user, const char *group) {
    return change_owner(user, group,
                        [fd](uid_t uid, gid_t gid) { return call_error(::fchown(fd, uid, gid)); });
}

int tarn_lchown(int dirfd, const char *name, const char *user, const char *group) {
    return change_owner(user, group, [dirfd, name](uid_t uid, gid_t gid) {
        // O_PATH: the link itself, whatever it points to; checked and
        // changed through the same descriptor, so through the same inode.
        const tarn::UniqueFd link(openat(dirfd, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!link) return errno;
        struct stat st;
        if (fstat(link.get(), &st) != 0) return errno;
        if (!S_ISLNK(st.st_mode) || st.st_uid != geteuid()) return EPERM;
        return call_error(
            ::fchownat(link.get(), "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW));
    });
}

namespace {

// Makes a symbolic link at `linkPath` holding `target` (which need not exist)
// and gives the link itself to `user` and `group`.  The directory the link
// goes in is found as the path names it (links followed); the link is made
// in that directory's descriptor and given away as tarn_lchown does, so a
// directory or link swapped in meanwhile never changes owner.  False when the link could
// not be made (nothing else is done then) or could not be given away (the link
// stays, owned by the daemon).
bool tarn_createsymlinkAs(const char *target, const char *linkPath, const char *user,
                          const char *group) {
    const PathParts parts = split_path(linkPath);
    // A path ending in "/" names no link to make.
    if (parts.name.empty()) return false;
    const tarn::UniqueFd dir(
        open_directory(parts.parent.empty() ? parts.top : parts.parent.c_str()));
    if (!dir) return false;
    if (symlinkat(target, dir.get(), parts.name.c_str()) != 0) return false;
    return tarn_lchown(dir.get(), parts.name.c_str(), user, group) == 0;
}

}  // namespace

Reply handle_chown(const Fields &f) {
    return status_reply(tarn_chown(f.str(0), f.str(1), f.str(2)) == 0);
}

Reply handle_createsymlinkAs(const Fields &f) {
    return status_reply(tarn_createsymlinkAs(f.str(0), f.str(1), f.str(2), f.str(3)));
}

}  // namespace tarn::daemon
