#include "dir_ancestry.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

namespace tarn::platform {
namespace {

// File-handle types of the kernel's export layer: a 32-bit inode number and
// generation, and the same followed by those of the parent directory.
// Generation 0 matches any generation, so the inode number alone finds the
// directory.
constexpr int kFileIdIno32Gen = 1;
constexpr int kFileIdIno32GenParent = 2;
// name_to_handle_at: a handle that also records the parent of a
// non-directory; the kernel marks such handles in the type's upper bits.
constexpr int kHandleConnectable = 0x002;
constexpr int kHandleTypeMask = 0xffff;

}  // namespace

UniqueFd OpenAt2(int dirFd, const char *path, int flags, uint64_t resolve) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = resolve;
    return UniqueFd(static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof how)));
}

UniqueFd OpenDirByInode32(int mountFd, uint64_t ino) {
    if (ino > UINT32_MAX) {  // never an inode number such a handle holds
        errno = ENOENT;
        return UniqueFd();
    }
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + 8];
    auto *fh = reinterpret_cast<struct file_handle *>(storage);
    fh->handle_bytes = 8;
    fh->handle_type = kFileIdIno32Gen;
    const uint32_t words[2] = {static_cast<uint32_t>(ino), 0};
    memcpy(fh->f_handle, words, sizeof words);
    return UniqueFd(open_by_handle_at(mountFd, fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

UniqueFd OpenParentDir(int fd, int mountFd) {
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
        return UniqueFd();
    uint32_t words[4];
    if ((fh->handle_type & kHandleTypeMask) != kFileIdIno32GenParent ||
        fh->handle_bytes < sizeof words) {
        errno = EOPNOTSUPP;
        return UniqueFd();
    }
    memcpy(words, fh->f_handle, sizeof words);
    return OpenDirByInode32(mountFd, words[2]);
}

int WalkUp(int dir, const std::function<Meet(const struct stat &)> &meet) {
    struct stat st;
    if (fstat(dir, &st) != 0) return errno;
    UniqueFd at;
    for (;;) {
        switch (meet(st)) {
            case Meet::kFound:
                return 0;
            case Meet::kOutside:
                return ENOENT;
            case Meet::kPass:
                break;
        }
        UniqueFd up = OpenAt2(at.valid() ? at.get() : dir, "..", O_PATH | O_DIRECTORY | O_CLOEXEC,
                              RESOLVE_NO_XDEV);
        // EXDEV: the top of the mount; ENOENT: a directory the mount cannot reach.
        if (!up.valid()) return errno == EXDEV ? ENOENT : errno;
        struct stat parent;
        if (fstat(up.get(), &parent) != 0) return errno;
        if (parent.st_ino == st.st_ino && parent.st_dev == st.st_dev)
            return ENOENT;  // the top: ".." is itself
        st = parent;
        at = std::move(up);
    }
}

}  // namespace tarn::platform
