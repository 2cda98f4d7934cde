#include "create.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "block_group_hint.h"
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

int32_t clamp_block_group_factor(int32_t factor) {
    if (factor > kMaxBlockGroupFactor) return kMaxBlockGroupFactor;
    if (factor < 1) return 1;
    return factor;
}

// The directory part of `path` ("/a/b" for "/a/b/f"); empty when there is no
// parent to make: a file right below the root, or a path with no "/" at all.
std::string parent_of(const char *path) {
    const std::string p(path);
    const std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return p.substr(0, slash);
}

// Removes the file after a refused hint and reports the failure; the error
// number is read after the removal.
int remove_and_fail(const char *path) {
    unlink(path);
    return failure();
}

// A create once the parents exist: the open, the replication
// hint, the block-group hint and the reopen.
int open_with_hints(const char *path, int32_t mode, int32_t replication, bool overwrite,
                    int32_t blockGroupFactor) {
    const int createFlags = O_WRONLY | O_CREAT | O_CLOEXEC | (overwrite ? O_TRUNC : O_EXCL);
    tarn::UniqueFd fd(open_at_once(path, createFlags, static_cast<mode_t>(mode)));
    if (!fd) return failure();

    if (replication != 0) {
        HintBuffer hint = make_replication_hint(replication);
        if (tarn_fcntl(fd.get(), hint.data()) != 0) {
            fd.reset();
            return remove_and_fail(path);
        }
    }
    if (blockGroupFactor != 0) {
        // The hint goes through a descriptor of its own; ours is reopened after.
        // Its outcome is deliberately not used: a refused block-group hint
        // leaves the file as created, and only a failed reopen removes it.
        fd.reset();
        tarn_set_block_group_factor(path, clamp_block_group_factor(blockGroupFactor));
        const int reopenFlags = O_WRONLY | O_CLOEXEC | (overwrite ? O_TRUNC : 0);
        fd.reset(open_at_once(path, reopenFlags, static_cast<mode_t>(mode)));
        if (!fd) return remove_and_fail(path);
    }
    return fd.release();
}

bool names_given(const char *user, const char *group) {
    return user != nullptr && group != nullptr;
}

}  // namespace

int tarn_create(const char *path, int32_t mode, int32_t replication, bool overwrite,
                int32_t blockGroupFactor) {
    const std::string parent = parent_of(path);
    errno = 0;
    if (!parent.empty() && !tarn_mkdirs(parent.c_str(), mode)) return failure();
    return open_with_hints(path, mode, replication, overwrite, blockGroupFactor);
}

int tarn_createAs(const char *path, int32_t mode, int32_t replication, bool overwrite,
                  const char *user, const char *group, int32_t blockGroupFactor) {
    const std::string parent = parent_of(path);
    errno = 0;
    if (!parent.empty() && !tarn_mkdirsAs(parent.c_str(), mode, user, group)) return failure();
    const int fd = open_with_hints(path, mode, replication, overwrite, blockGroupFactor);
    if (fd >= 0 && names_given(user, group)) tarn_chown(path, user, group);
    return fd;
}

int tarn_append(const char *path) {
    // What the stream mode "a+" opens with.
    return open_at_once(path, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

int tarn_appendAs(const char *path, const char *user, const char *group) {
    tarn::UniqueFd fd(tarn_append(path));
    if (!tarn_chown(path, user, group)) return -1;
    return fd ? fd.release() : -1;
}

bool tarn_mkdirsAs(const char *path, int32_t mode, const char *user, const char *group) {
    return make_directories(path, mode, [user, group](const char *made) {
        return !names_given(user, group) || tarn_chown(made, user, group);
    });
}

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
    return status_reply(tarn_mkdirsAs(f.str(0), f.num(1), f.str(2), f.str(3)));
}

}  // namespace tarn::daemon
