#include "create.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "block_group_hint.h"
#include "details_record.h"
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
};

// Makes the missing parent directories of `path` (each one made is passed
// to `made`) and opens the one the file goes in.  A file right below the root,
// or a path with no "/" at all, has no parent to make.  0, or the error number
// that stopped it.
int open_target(const char *path, int32_t mode, const MadeHook &made, Target *target) {
    PathParts parts = split_path(path);
    target->name = std::move(parts.name);
    if (parts.parent.empty()) {
        target->dir.reset(open_directory(parts.top));
        return target->dir ? 0 : errno;
    }
    DirectoryWalk walk;
    if (const int error = make_directories(parts.parent.c_str(), mode, made, &walk)) return error;
    if (!walk.end) return walk.endError;  // present, but not a directory
    target->dir = std::move(walk.end);
    target->inNewDirectory = walk.madeSome;
    return 0;
}

// Removes the file after a refused hint and reports the failure.  Only the
// file opened as `fd` is removed, and only while `target` still names it;
// the error number is that of the removal when it failed, else the hint's.
int remove_and_fail(const Target &target, int fd) {
    const int hintError = errno;
    struct stat opened;
    const bool stillNamed =
        fstat(fd, &opened) == 0 && still_named(target.dir.get(), target.name.c_str(), opened);
    errno = hintError;
    if (stillNamed) unlinkat(target.dir.get(), target.name.c_str(), 0);
    return failure();
}

// Opens the file of a create with `flags`.  A path ending in "/" names no
// file: the open by the whole path fails (EISDIR, ENOENT, ENOTDIR) without
// making anything.
tarn::UniqueFd open_file(const char *path, const Target &target, int flags, int32_t mode) {
    if (target.inNewDirectory) flags |= O_NOFOLLOW;
    return tarn::UniqueFd(target.name.empty() ? open_at_once(path, flags, static_cast<mode_t>(mode))
                                              : open_at_once(target.dir.get(), target.name.c_str(),
                                                             flags, static_cast<mode_t>(mode)));
}

// A create once the parents exist: the open and the hints.  The hints go
// to the descriptor the open gave, which is the one returned: the file is
// never opened again by its name.  A replication hint can be refused, and a
// refusal must leave what was there before as it was: so an overwritten
// file is truncated only once the hint is taken, and only a file this
// request made is removed on a refusal.
int open_with_hints(const char *path, const Target &target, int32_t mode, int32_t replication,
                    bool overwrite, int32_t blockGroupFactor) {
    const int base = O_WRONLY | O_CREAT | O_CLOEXEC;
    const bool hinted = replication != 0;
    tarn::UniqueFd fd =
        open_file(path, target, base | (overwrite && !hinted ? O_TRUNC : O_EXCL), mode);
    bool made = fd.valid() && !(overwrite && !hinted);
    if (!fd && overwrite && hinted && errno == EEXIST) fd = open_file(path, target, base, mode);
    if (!fd) return failure();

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

bool names_given(const char *user, const char *group) {
    return user != nullptr && group != nullptr;
}

// What a directory made for a user goes through: given away by its descriptor.
MadeHook give_away(const char *user, const char *group) {
    return [user, group](int fd) {
        return names_given(user, group) ? tarn_fchown(fd, user, group) : 0;
    };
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
    if (const int error = open_target(path, mode, leave_to_root, &target)) return -error;
    return open_with_hints(path, target, mode, replication, overwrite, blockGroupFactor);
}

// As tarn_create, with the parents made as tarn_mkdirsAs makes them, and the
// file then given to `user` and `group` through its descriptor.  A failed
// ownership change of the file itself is not reported and undoes nothing.  A
// parent that cannot be made or given away fails the whole request with the
// negated error number tarn_mkdirsAs would give (-EINVAL for an unknown user
// or group).
int tarn_createAs(const char *path, int32_t mode, int32_t replication, bool overwrite,
                  const char *user, const char *group, int32_t blockGroupFactor) {
    Target target;
    if (const int error = open_target(path, mode, give_away(user, group), &target)) return -error;
    const int fd = open_with_hints(path, target, mode, replication, overwrite, blockGroupFactor);
    if (fd >= 0 && names_given(user, group)) tarn_fchown(fd, user, group);
    return fd;
}

// Opens `path` for reading and appending, created (0666 less the creation
// mask) when missing.  No parent is made, no hint attached.  The descriptor,
// or -1.
int tarn_append(const char *path) {
    // What the stream mode "a+" opens with.
    return open_at_once(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

// tarn_append, then what it opened is given to `user` and `group` through
// the descriptor.  When nothing could be opened (a directory, say) the path
// as sent changes owner all the same, as the change-owner request does.  -1
// when either fails; a descriptor opened meanwhile is closed then.
int tarn_appendAs(const char *path, const char *user, const char *group) {
    tarn::UniqueFd fd(tarn_append(path));
    const int error = fd ? tarn_fchown(fd.get(), user, group) : tarn_chown(path, user, group);
    if (error != 0) return -1;
    return fd ? fd.release() : -1;
}

// Makes every missing directory of `path` with `mode` and gives each one made
// here to `user` and `group` through its descriptor, once it shows a
// directory of the daemon's own (see make_directories); directories that
// already exist keep their owner.  0 when the whole path is there and, when
// made here, given away; else the error number that says why not
// (make_directories, ownership.h): the first directory that cannot be made
// stops the walk, and an ownership change that failed on a directory above
// the last one is not reported.
int tarn_mkdirsAs(const char *path, int32_t mode, const char *user, const char *group) {
    return make_directories(path, mode, give_away(user, group));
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
