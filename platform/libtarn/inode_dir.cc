#include "inode_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <stddef.h>

#include <deque>

#include "model_state.h"

namespace tarn::platform {
namespace {

constexpr size_t kBatchBytes = 64 * 1024;

// The record of getdents64: inode at 0, record length at 16, type at 18, name at 19.
constexpr size_t kDirentInoAt = 0, kDirentReclenAt = 16, kDirentTypeAt = 18, kDirentNameAt = 19;

uint16_t TarnType(unsigned char dtype) {
    switch (dtype) {
        case DT_DIR: return TARN_DE_DIR;
        case DT_REG: return TARN_DE_REG;
        case DT_LNK: return TARN_DE_LNK;
        default: return TARN_DE_OTHER;
    }
}

uint16_t TypeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return TARN_DE_DIR;
    if (S_ISREG(mode)) return TARN_DE_REG;
    if (S_ISLNK(mode)) return TARN_DE_LNK;
    return TARN_DE_OTHER;
}

// The file-handle type of ext4 for a 32-bit inode number and generation.
// Generation 0 matches any generation, so the inode number alone finds the
// directory.
constexpr int kFileIdIno32Gen = 1;

UniqueFd OpenByHandle(FsRoot& root, uint64_t ino) {
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + 8];
    auto* fh = reinterpret_cast<struct file_handle*>(storage);
    fh->handle_bytes = 8;
    fh->handle_type = kFileIdIno32Gen;
    const uint32_t words[2] = {static_cast<uint32_t>(ino), 0};
    memcpy(fh->f_handle, words, sizeof words);
    return UniqueFd(open_by_handle_at(root.rootFd.get(), fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// A handle finds any inode of the local file system, also outside the tree
// the root stands for (the rest of the disk, another snapshot, the snapshot
// directory): the kernel's name for the open directory tells where it is.
bool HandleInTree(FsRoot& root, int fd, uint64_t ino) {
    std::string path;
    if (!FdPath(fd, &path)) return false;
    if (!PathIsWithin(path, root.rootPath)) return false;
    // A directory out of reach of the mount is named "/", which is no proof.
    if (path == root.rootPath) return ino == root.rootIno;
    return root.InTree(RelativeTo(path, root.rootPath));
}

// Opens `rel` below the root without leaving it: no "..", no symbolic link,
// no other mount on the way.
UniqueFd OpenBeneath(int rootFd, const std::string& rel) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const char* path = rel.empty() ? "." : rel.c_str();
    long fd = syscall(SYS_openat2, rootFd, path, &how, sizeof how);
    if (fd < 0 && errno == ENOSYS) fd = openat(rootFd, path, static_cast<int>(how.flags));
    return UniqueFd(static_cast<int>(fd));
}

// Walks the tree breadth first, remembering every directory, until the one
// with inode number `ino` is met: the last resort for an inode number that
// no directory read so far has delivered.
bool ScanFor(FsRoot& root, uint64_t ino, std::string* rel) {
    std::deque<std::string> todo{""};
    while (!todo.empty()) {
        std::string dir = std::move(todo.front());
        todo.pop_front();
        DirReader reader(OpenBeneath(root.rootFd.get(), dir), dir.empty() && root.hidesSnapshots);
        const tarn_direntx64_t* e = nullptr;
        while (reader.Next(&e) == 0 && e) {
            if (e->d_type != TARN_DE_DIR || IsDotOrDotDot(e->d_name)) continue;
            std::string sub = JoinPath(dir, e->d_name);
            root.RememberDir(e->d_ino, sub);
            if (e->d_ino == ino) {
                *rel = sub;
                return true;
            }
            todo.push_back(std::move(sub));
        }
    }
    return false;
}

UniqueFd OpenByPath(FsRoot& root, uint64_t ino, std::string* rel) {
    std::string r;
    if (!root.LookupDir(ino, &r) && !ScanFor(root, ino, &r)) {
        errno = ENOENT;
        return UniqueFd();
    }
    UniqueFd fd = root.InTree(r) ? OpenBeneath(root.rootFd.get(), r) : UniqueFd();
    struct stat st;
    if (!fd.valid() || fstat(fd.get(), &st) != 0 || st.st_ino != ino || st.st_dev != root.dev) {
        // Moved or removed since it was seen.
        root.ForgetDir(ino);
        errno = ENOENT;
        return UniqueFd();
    }
    *rel = r;
    return fd;
}

}  // namespace

bool IsDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

int DirReader::Next(const tarn_direntx64_t** entry) {
    for (;;) {
        if (pos_ >= len_) {
            if (!fd_.valid()) {
                errno = EBADF;
                return -1;
            }
            if (!buf_) {
                buf_.reset(static_cast<char*>(malloc(kBatchBytes)));
                if (!buf_) return -1;
            }
            ssize_t n = getdents64(fd_.get(), buf_.get(), kBatchBytes);
            if (n < 0) return -1;
            if (n == 0) {
                *entry = nullptr;
                return 0;
            }
            len_ = static_cast<size_t>(n);
            pos_ = 0;
        }
        const char* d = buf_.get() + pos_;
        uint16_t reclen;
        memcpy(&reclen, d + kDirentReclenAt, sizeof reclen);
        pos_ += reclen;
        const char* name = d + kDirentNameAt;
        if (hideSnapshots_ && strcmp(name, kSnapshotsName) == 0) continue;
        size_t nameLen = strnlen(name, sizeof entry_.d_name - 1);
        entry_.d_version = 1;
        entry_.d_reclen = static_cast<uint16_t>((offsetof(tarn_direntx64_t, d_name) + nameLen + 1 + 7) & ~size_t{7});
        entry_.d_type = TarnType(static_cast<unsigned char>(d[kDirentTypeAt]));
        if (d[kDirentTypeAt] == DT_UNKNOWN) {  // the file system does not say: ask the inode
            struct stat st;
            if (fstatat(fd_.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry_.d_type = TypeOfMode(st.st_mode);
        }
        memcpy(&entry_.d_ino, d + kDirentInoAt, sizeof entry_.d_ino);
        entry_.d_gen = 0;
        entry_.d_flags = 0;
        memcpy(entry_.d_name, name, nameLen);
        entry_.d_name[nameLen] = 0;
        *entry = &entry_;
        return 0;
    }
}

UniqueFd OpenDirByInode(FsRoot& root, uint64_t ino, std::string* rel, bool* byPath) {
    rel->clear();
    *byPath = false;
    if (root.byHandle.load(std::memory_order_relaxed)) {
        if (ino > UINT32_MAX) {  // never an inode number of this file system
            errno = ENOENT;
            return UniqueFd();
        }
        UniqueFd fd = OpenByHandle(root, ino);
        if (fd.valid()) {
            if (HandleInTree(root, fd.get(), ino)) return fd;
            errno = ENOENT;
            return UniqueFd();
        }
        if (errno == ESTALE) errno = ENOENT;  // no such inode
        if (errno != EPERM && errno != EOPNOTSUPP && errno != EINVAL) return UniqueFd();
        // Not privileged for handles, or the file system refuses them.
        root.byHandle.store(false, std::memory_order_relaxed);
    }
    *byPath = true;
    return OpenByPath(root, ino, rel);
}

}  // namespace tarn::platform
