#include "create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "block_group_hint.h"
#include "details_record.h"
#include "fs_identity.h"
#include "hint_buffer.h"
#include "ownership.h"
#include "path_ops.h"
#include "tarn/libtarn.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

// The negated error number of the failure just seen; never 0, so that a
// failure can never pass for descriptor 0.
int failure() {
    return errno != 0 ? -errno : -EINVAL;
}

// Factors below 1 become 1.
int32_t clamp_block_group_factor(int32_t factor) {
    if (factor > kMaxBlockGroupFactor) return kMaxBlockGroupFactor;
    if (factor < 1) return 1;
    return factor;
}

// Where a create puts its file: the directory, open, and the name in it.
struct Target {
    tarn::UniqueFd dir;
    std::string name;
    // The directory was made by this request: whatever lies at `name` now
    // was put there by someone else, so a link there is not followed.
    bool inNewDirectory = false;
    // Acting for a user, the daemon itself makes the file (DirectoryWalk).
    bool daemonMakes = false;
    // The walk that made the parents, to be finished once the file is made.
    DirectoryWalk parents;
};

// Makes the missing parent directories of `path` (each one made is passed
// to `made`) and opens the one the file goes in.  A file right below the root,
// or a path with no "/" at all, has no parent to make.  0, or the error number
// that stopped it.
int open_target(const char *path, int32_t mode, const MadeHook &made, bool acting, Target *target) {
    PathParts parts = split_path(path);
    DirectoryWalk walk;
    if (parts.parent.empty()) {
        if (const int error = walk_to(parts, acting, &walk)) return -error;
    } else {
        walk.acting = acting;
        int error = make_directories(parts.parent.c_str(), mode, made, &walk);
        if (error == 0 && !walk.end) error = walk.endError;  // present, but not a directory
        if (error != 0) {
            target->parents = std::move(walk);  // to be finished all the same
            return error;
        }
    }
    target->name = std::move(parts.name);
    target->daemonMakes = walk.daemon_makes();
    target->dir = std::move(walk.end);
    target->inNewDirectory = walk.madeSome;
    target->parents = std::move(walk);
    return 0;
}

// Opens the file of `target` with `flags`, and gives what it opened away
// through `give`.  Where the daemon itself makes it (Target::daemonMakes)
// only a new file is made and given away, with the daemon's identity;
// anything already at the name is opened with the identity in force, as is
// everything elsewhere.  A path ending in "/" names no file: the open by the
// whole path fails (EISDIR, ENOENT, ENOTDIR) without making anything.  The
// descriptor, or -errno; the outcome of `give` is the caller's (`*given`).
int open_file(const char *path, const Target &target, int flags, mode_t mode,
              const std::function<int(int)> &give, int *given) {
    if (target.name.empty()) {
        const int fd = open_at_once(path, flags, mode);
        if (fd < 0) return -errno;
        *given = give(fd);
        return fd;
    }
    const char *name = target.name.c_str();
    if (target.daemonMakes) {
        ActingAs daemon(ActingAs::own());
        if (daemon.error() != 0) return daemon.error();
        const int excl = (flags & ~O_TRUNC) | O_CREAT | O_EXCL | O_NOFOLLOW;
        const int fd = open_at_once(target.dir.get(), name, excl, mode);
        if (fd >= 0) {
            *given = give(fd);
            return fd;
        }
        if (errno != EEXIST || (flags & O_EXCL) != 0) return -errno;
    }
    if (target.inNewDirectory) flags |= O_NOFOLLOW;
    const int fd = open_at_once(target.dir.get(), name, flags, mode);
    if (fd < 0) return -errno;
    *given = give(fd);
    return fd;
}

// Removes the file after a refused hint and reports the failure.  Only the
// file opened as `fd` is removed, and only while `target` still names it;
// the error number is that of the removal when it failed, else the hint's.
int remove_and_fail(const Target &target, int fd) {
    const int hintError = errno;
    struct stat opened;
    const bool stillNamed =
        fstat(fd, &opened) == 0 && still_named(target.dir.get(), target.name.c_str(), opened);
    int error = hintError;
    if (stillNamed) {
        // The file goes with the identity that made it: the daemon's where
        // it made the file for a user in a directory only root can write.
        std::optional<ActingAs> daemon;
        if (target.daemonMakes) daemon.emplace(ActingAs::own());
        if (unlinkat(target.dir.get(), target.name.c_str(), 0) != 0) error = errno;
    }
    return error != 0 ? -error : -EINVAL;
}

// A create once the parents exist: the open, the file given away through
// `give` (its outcome is not reported), and the hints.  The hints go to the
// descriptor the open gave, which is the one returned: the file is never
// opened again by its name.  A replication hint can be refused, and a
// refusal must leave what was there before as it was: so an overwritten
// file is truncated only once the hint is taken, and only a file this
// request made is removed on a refusal.
int open_with_hints(const char *path, const Target &target, int32_t mode, int32_t replication,
                    bool overwrite, int32_t blockGroupFactor, const std::function<int(int)> &give) {
    const int base = O_WRONLY | O_CREAT | O_CLOEXEC;
    const bool hinted = replication != 0;
    const auto open_as = [&](int flags, int *given) {
        return open_file(path, target, flags, static_cast<mode_t>(mode), give, given);
    };
    int given = 0;
    int opened = open_as(base | (overwrite && !hinted ? O_TRUNC : O_EXCL), &given);
    const bool made = opened >= 0 && !(overwrite && !hinted);
    if (opened == -EEXIST && overwrite && hinted) opened = open_as(base, &given);
    if (opened < 0) return opened;
    tarn::UniqueFd fd(opened);

    if (hinted) {
        HintBuffer hint = make_replication_hint(replication);
        if (tarn_fcntl(fd.get(), hint.data()) != 0) {
            if (made) return remove_and_fail(target, fd.get());
            return failure();
        }
        if (!made && ftruncate(fd.get(), 0) != 0) return failure();
    }
    if (blockGroupFactor != 0) {
        // Its outcome is deliberately not used: a refused block-group hint
        // leaves the file as created.
        tarn_fset_block_group_factor(fd.get(), clamp_block_group_factor(blockGroupFactor));
    }
    return fd.release();
}

// What a directory or file made for a user goes through: given to her
// through its descriptor.
MadeHook give_away(const ActingFor &who) {
    return [&who](int fd) { return -give_fd(fd, who); };
}

// Makes the missing parent directories (with `mode`), then the file, opened
// write-only: truncated when it exists and `overwrite`, else it must not
// exist.  In a directory this request made, a link at the file's name is not
// followed (it can only be someone else's, put there meanwhile): the create
// fails with -ELOOP.  A `replication` other than 0 sets the file's data
// replication, a `blockGroupFactor` other than 0 (clamped to
// 1..kMaxBlockGroupFactor of details_record.h) its block-group factor, in
// that order, both on the descriptor returned.  When the replication hint
// is refused a file this request made is removed as long as its name still
// leads to it, and one that existed is left as it was (not truncated);
// parents made stay.  A refused block-group hint is not reported and leaves
// the file in place.  Result: the descriptor, or the negated error number
// (always below 0).
int tarn_create(const char *path, int32_t mode, int32_t replication, bool overwrite,
                int32_t blockGroupFactor) {
    Target target;
    const auto leave_to_root = [](int) { return 0; };
    if (const int error = open_target(path, mode, leave_to_root, false, &target)) return -error;
    return open_with_hints(path, target, mode, replication, overwrite, blockGroupFactor,
                           leave_to_root);
}

// As tarn_create, acting for `user` (fs_identity.h): the parents are made
// as tarn_mkdirsAs makes them, and the file with her identity, so the
// kernel decides whether she may make or open it there; only where the
// daemon itself makes it (DirectoryWalk::daemon_makes) is a new file made by
// the daemon and given away through its descriptor.  Either way the file
// then gets `user` and `group` through its descriptor, with the identity
// that opened it; a failure of that change is not reported and undoes
// nothing.  The names are resolved first: an unknown one (-EINVAL) makes
// nothing.  A parent that cannot be made or given away fails the whole
// request with the negated error number tarn_mkdirsAs would give.
int tarn_createAs(const char *path, int32_t mode, int32_t replication, bool overwrite,
                  const char *user, const char *group, int32_t blockGroupFactor) {
    ActingFor who;
    if (const int error = resolve_acting_for(user, group, &who)) return error;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return guard->error();
    Target target;
    const MadeHook give = give_away(who);
    const int error = open_target(path, mode, give, who.acting, &target);
    const int fd = error != 0 ? -error
                              : open_with_hints(path, target, mode, replication, overwrite,
                                                blockGroupFactor, give);
    target.parents.finish();  // the parents' modes; a failure is not reported
    return fd;
}

// Opens `path` for reading and appending, created (0666 less the creation
// mask) when missing.  No parent is made, no hint attached.  The descriptor,
// or -1.
int tarn_append(const char *path) {
    // What the stream mode "a+" opens with.
    return open_at_once(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// tarn_append acting for `user` (as tarn_createAs acts), then what it opened
// is given to `user` and `group` through the descriptor.  When nothing could
// be opened (a directory, say) the name changes owner all the same, with the
// same identity.  The names are resolved first: an unknown one makes
// nothing.  -1 when anything fails; a descriptor opened meanwhile is closed
// then.
int tarn_appendAs(const char *path, const char *user, const char *group) {
    ActingFor who;
    if (resolve_acting_for(user, group, &who) != 0) return -1;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return -1;
    const PathParts parts = split_path(path);
    DirectoryWalk walk;
    if (walk_to(parts, who.acting, &walk) != 0) return -1;
    Target target;
    target.name = parts.name;
    target.daemonMakes = walk.daemon_makes();
    target.dir = std::move(walk.end);
    int given = 0;
    const int opened = open_file(
        path, target, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666,
        [&who](int fd) { return give_fd(fd, who); }, &given);
    if (opened >= 0) {
        tarn::UniqueFd fd(opened);
        return given == 0 ? fd.release() : -1;
    }
    const int changed = target.name.empty()
                            ? fchownat(AT_FDCWD, path, who.uid, who.gid, 0)
                            : fchownat(target.dir.get(), target.name.c_str(), who.uid, who.gid, 0);
    static_cast<void>(changed);  // the open failed: -1 either way
    return -1;
}

// Makes every missing directory of `path` with `mode` acting for `user`
// (make_directories with her identity, the daemon's only where
// DirectoryWalk::daemon_makes holds) and gives each one made here to `user`
// and `group` through its descriptor, once it shows a directory of the
// identity that made it; directories that already exist keep their owner.
// The names are resolved first: an unknown one (EINVAL) makes nothing.  0
// when the whole path is there and, when made here, given away; else the
// error number that says why not (make_directories, ownership.h): the first
// directory that cannot be made stops the walk, and an ownership change that
// failed on a directory above the last one is not reported.
int tarn_mkdirsAs(const char *path, int32_t mode, const char *user, const char *group) {
    ActingFor who;
    if (const int error = resolve_acting_for(user, group, &who)) return -error;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return -guard->error();
    DirectoryWalk walk;
    walk.acting = who.acting;
    const int result = make_directories(path, mode, give_away(who), &walk);
    const int finished = walk.finish();
    return result != 0 ? result : -finished;
}

}  // namespace

Reply handle_create(const Fields &f) {
    return create_reply(tarn_create(f.str(0), f.num(1), f.num(2), f.num(3) != 0, f.num(4)));
}

Reply handle_createAs(const Fields &f) {
    return create_reply(
        tarn_createAs(f.str(0), f.num(1), f.num(2), f.num(3) != 0, f.str(4), f.str(5), f.num(6)));
}

Reply handle_append(const Fields &f) {
    return open_reply(tarn_append(f.str(0)));
}

Reply handle_appendAs(const Fields &f) {
    return open_reply(tarn_appendAs(f.str(0), f.str(1), f.str(2)));
}

Reply handle_mkdirsAs(const Fields &f) {
    return status_reply(tarn_mkdirsAs(f.str(0), f.num(1), f.str(2), f.str(3)) == 0);
}

}  // namespace tarn::daemon
