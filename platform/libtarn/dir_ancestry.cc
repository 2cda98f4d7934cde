#include "dir_ancestry.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <utility>

#include "inode_dir.h"

namespace tarn::platform {
namespace {

// The file-handle type of the kernel's export layer for a 32-bit inode
// number and generation followed by those of the parent directory.
constexpr int kFileIdIno32GenParent = 2;
// name_to_handle_at: a handle that also records the parent of a
// non-directory; the kernel marks such handles in the type's upper bits.
constexpr int kHandleConnectable = 0x002;
constexpr int kHandleTypeMask = 0xffff;

}  // namespace

int OpenParentDir(int fd, int mountFd) {
    // A connectable handle needs the file's path, not the bare descriptor;
    // the descriptor's link in /proc leads to it whatever its length.
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + MAX_HANDLE_SZ];
    auto *fh = reinterpret_cast<struct file_handle *>(storage);
    fh->handle_bytes = MAX_HANDLE_SZ;
    int mountId;
    if (name_to_handle_at(AT_FDCWD, link, fh, &mountId, AT_SYMLINK_FOLLOW | kHandleConnectable) !=
        0)
        return -errno;
    uint32_t words[4];
    if ((fh->handle_type & kHandleTypeMask) != kFileIdIno32GenParent ||
        fh->handle_bytes < sizeof words)
        return -EOPNOTSUPP;
    memcpy(words, fh->f_handle, sizeof words);
    return OpenDirByInode32(mountFd, words[2]);
}

int WalkUp(int dir, const std::function<Meet(const struct stat &)> &meet) {
    struct stat st;
    if (fstat(dir, &st) != 0) return -errno;
    UniqueFd at;
    for (;;) {
        switch (meet(st)) {
            case Meet::kFound:
                return 0;
            case Meet::kOutside:
                return -ENOENT;
            case Meet::kPass:
                break;
        }
        const int fd = OpenAt2(at.valid() ? at.get() : dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC,
                               RESOLVE_NO_XDEV);
        // EXDEV: the top of the mount; ENOENT: a directory the mount cannot reach.
        if (fd < 0) return fd == -EXDEV ? -ENOENT : fd;
        UniqueFd up(fd);
        struct stat parent;
        if (fstat(up.get(), &parent) != 0) return -errno;
        if (parent.st_ino == st.st_ino && parent.st_dev == st.st_dev)
            return -ENOENT;  // the top: ".." is itself
        st = parent;
        at = std::move(up);
    }
}

}  // namespace tarn::platform
