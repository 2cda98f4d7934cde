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
// to `made`) and opens the one the file goes in.  0, or the negated error
// number that stopped it.
int open_target(const char *path, int32_t mode, const MadeHook &made, bool acting, Target *target) {
    DirectoryWalk walk;
    walk.acting = acting;
    if (const int error = walk_to_parent(path, mode, &made, &walk, &target->name)) {
        target->parents = std::move(walk);  // to be finished all the same
        return error;
    }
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
        if (fd >= 0) *given = give(fd);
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
        if (fd != -EEXIST || (flags & O_EXCL) != 0) return fd;
    }
    if (target.inNewDirectory) flags |= O_NOFOLLOW;
    const int fd = open_at_once(target.dir.get(), name, flags, mode);
    if (fd >= 0) *given = give(fd);
    return fd;
}

// After a refused hint, removes the file opened as `fd`, as long as `target`
// still names it.  0, or the negated error number of the removal.
int remove_made(const Target &target, int fd) {
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !still_named(target.dir.get(), target.name.c_str(), opened))
        return 0;
    // The file goes with the identity that made it: the daemon's where it
    // made the file for a user in a directory only root can write.
    std::optional<ActingAs> daemon;
    if (target.daemonMakes) daemon.emplace(ActingAs::own());
    return unlinkat(target.dir.get(), target.name.c_str(), 0) == 0 ? 0 : -errno;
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
            const int refused = errno != 0 ? -errno : -EINVAL;  // never 0, never a descriptor
            const int removed = made ? remove_made(target, fd.get()) : 0;
            return removed != 0 ? removed : refused;
        }
        if (!made && ftruncate(fd.get(), 0) != 0) return -errno;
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
    return [&who](int fd) { return give_fd(fd, who); };
}

// Makes the missing parents (with `mode`), then the file, write-only:
// truncated when it exists and `overwrite`, else it must not exist.  In a
// directory this request made, a link at the name is not followed (-ELOOP).
// The replication hint, then the clamped block-group factor, go to the
// descriptor returned.  A refused replication hint removes a file this
// request made and leaves one that existed as it was; a refused factor is not
// reported.  The descriptor, or the negated error number.
int tarn_create(const char *path, int32_t mode, int32_t replication, bool overwrite,
                int32_t blockGroupFactor) {
    Target target;
    const auto leave_to_root = [](int) { return 0; };
    if (const int error = open_target(path, mode, leave_to_root, false, &target)) return error;
    return open_with_hints(path, target, mode, replication, overwrite, blockGroupFactor,
                           leave_to_root);
}

// tarn_create acting for `user`: the parents and the file are made with her
// identity, except where DirectoryWalk::daemon_makes holds, and the file
// then gets `user` and `group` through its descriptor (a failure there is
// not reported).  An unknown name (-EINVAL) makes nothing.
int tarn_createAs(const char *path, int32_t mode, int32_t replication, bool overwrite,
                  const char *user, const char *group, int32_t blockGroupFactor) {
    ActingFor who;
    if (const int error = resolve_acting_for(user, group, &who)) return error;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return guard->error();
    Target target;
    const MadeHook give = give_away(who);
    const int error = open_target(path, mode, give, who.acting, &target);
    const int fd = error != 0 ? error
                              : open_with_hints(path, target, mode, replication, overwrite,
                                                blockGroupFactor, give);
    target.parents.finish();  // the parents' modes; a failure is not reported
    return fd;
}

// Opens `path` for reading and appending, created (0666 less the creation
// mask) when missing.  No parent is made, no hint attached.  The descriptor,
// or -errno.
int tarn_append(const char *path) {
    // What the stream mode "a+" opens with.
    return open_at_once(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// tarn_append acting for `user` (as tarn_createAs acts), then what it opened
// is given to `user` and `group` through the descriptor.  When nothing could
// be opened (a directory, say) the name changes owner all the same, with the
// same identity.  The names are resolved first: an unknown one makes
// nothing.  The negated error number when anything fails; a descriptor
// opened meanwhile is closed then.
int tarn_appendAs(const char *path, const char *user, const char *group) {
    ActingFor who;
    if (const int error = resolve_acting_for(user, group, &who)) return error;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return guard->error();
    Target target;
    DirectoryWalk walk;
    walk.acting = who.acting;
    if (const int error = walk_to_parent(path, 0, nullptr, &walk, &target.name)) return error;
    target.daemonMakes = walk.daemon_makes();
    target.dir = std::move(walk.end);
    int given = 0;
    const int opened = open_file(
        path, target, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666,
        [&who](int fd) { return give_fd(fd, who); }, &given);
    if (opened >= 0) {
        tarn::UniqueFd fd(opened);
        return given == 0 ? fd.release() : given;
    }
    const int changed = target.name.empty()
                            ? fchownat(AT_FDCWD, path, who.uid, who.gid, 0)
                            : fchownat(target.dir.get(), target.name.c_str(), who.uid, who.gid, 0);
    static_cast<void>(changed);  // the open failed either way
    return opened;
}

// make_directories acting for `user`: each directory made here is given to
// `user` and `group` through its descriptor; those already there keep their
// owner.  An unknown name (-EINVAL) makes nothing.  0, or the negated error
// number of the first directory that failed.
int tarn_mkdirsAs(const char *path, int32_t mode, const char *user, const char *group) {
    ActingFor who;
    if (const int error = resolve_acting_for(user, group, &who)) return error;
    std::optional<ActingAs> guard;
    if (who.acting && guard.emplace(who.who).error() != 0) return guard->error();
    DirectoryWalk walk;
    walk.acting = who.acting;
    const int result = make_directories(path, mode, give_away(who), &walk);
    const int finished = walk.finish();
    return result != 0 ? result : finished;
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
