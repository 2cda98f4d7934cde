#include "inode_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <dirent.h>
#include <stddef.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "dir_ancestry.h"
#include "latency_model.h"
#include "model_state.h"
#include "tarn/dot_names.h"

namespace tarn::platform {
namespace {

constexpr size_t kBatchBytes = 64 * 1024;

// ext4's file-handle type of a 32-bit inode number and generation.
// Generation 0 matches any generation, so the inode number alone finds the
// directory.
constexpr int kFileIdIno32Gen = 1;

// The record of getdents64: inode at 0, record length at 16, type at 18, name at 19.
constexpr size_t kDirentInoAt = 0, kDirentReclenAt = 16, kDirentTypeAt = 18, kDirentNameAt = 19;

uint16_t TarnType(unsigned char dtype) {
    switch (dtype) {
        case DT_DIR:
            return TARN_DE_DIR;
        case DT_REG:
            return TARN_DE_REG;
        case DT_LNK:
            return TARN_DE_LNK;
        default:
            return TARN_DE_OTHER;
    }
}

uint16_t TypeOfMode(mode_t mode) {
    if (S_ISDIR(mode)) return TARN_DE_DIR;
    if (S_ISREG(mode)) return TARN_DE_REG;
    if (S_ISLNK(mode)) return TARN_DE_LNK;
    return TARN_DE_OTHER;
}

// The result of a call that answers a descriptor or -1.
int FdOrError(int fd) {
    return fd >= 0 ? fd : -errno;
}

// Opens one piece of a path below `dirFd` without leaving it: no "..", no
// symbolic link, no other mount on the way.  The descriptor or -errno.
int OpenPieceBeneath(int dirFd, const char *path, int flags) {
    constexpr uint64_t kResolve =
        RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    const int fd = OpenAt2(dirFd, path, flags | O_NOFOLLOW | O_CLOEXEC, kResolve);
    if (fd != -ENOSYS) return fd;
    return FdOrError(openat(dirFd, path, flags | O_NOFOLLOW | O_CLOEXEC));
}

// Opens the directory `rel` below the root without leaving it.  The kernel
// takes paths of fewer than PATH_MAX bytes, so a deeper one is opened a
// piece at a time, each piece below the directory the last one reached (the
// directories on the way only need to be searchable, as in one lookup).
// The descriptor or -errno.
int OpenBeneath(int rootFd, const std::string &rel) {
    if (rel.size() < PATH_MAX)
        return OpenPieceBeneath(rootFd, rel.empty() ? "." : rel.c_str(), O_RDONLY | O_DIRECTORY);
    UniqueFd dir;
    for (size_t pos = 0; pos < rel.size();) {
        size_t end = rel.size();
        if (end - pos >= PATH_MAX) {
            end = rel.rfind('/', pos + PATH_MAX - 1);
            if (end == std::string::npos || end <= pos) return -ENAMETOOLONG;
        }
        const bool last = end == rel.size();
        const int fd =
            OpenPieceBeneath(dir.valid() ? dir.get() : rootFd, rel.substr(pos, end - pos).c_str(),
                             last ? O_RDONLY | O_DIRECTORY : O_PATH | O_DIRECTORY);
        if (fd < 0) return fd;
        dir.reset(fd);
        pos = end + 1;
    }
    return dir.release();
}

// True when the path relative to the root belongs to the tree (a tarn
// mount point's ".snapshots" does not).
bool InTree(const FsRoot &root, const std::string &rel) {
    return !root.hidesSnapshots || !PathIsWithin("/" + rel, std::string("/") + kSnapshotsName);
}

// Walks up from the open directory until it meets the root (inside the
// tree), the snapshot directory the root hides or the top of the mount
// (outside).  It serves only directories whose name the kernel cannot give.
// 0, -ENOENT when outside, or the -errno that stopped the walk.
int AncestryInTree(FsRoot &root, int fd) {
    struct stat hidden;
    const bool hides = root.hidesSnapshots && fstatat(root.rootFd.get(), kSnapshotsName, &hidden,
                                                      AT_SYMLINK_NOFOLLOW) == 0;
    return WalkUp(fd, [&](const struct stat &st) {
        if (st.st_dev != root.dev) return Meet::kOutside;
        if (st.st_ino == root.rootIno) return Meet::kFound;
        if (hides && st.st_ino == hidden.st_ino && st.st_dev == hidden.st_dev)
            return Meet::kOutside;
        return Meet::kPass;
    });
}

// A handle finds any inode of the local file system, also outside the tree
// the root stands for (the rest of the disk, another snapshot, the snapshot
// directory): the kernel's name for the open directory tells where it is
// (and gives its path, *known), and where the name is too long for the
// kernel to give, its ancestors do.  0, -ENOENT when it lies outside, or the
// -errno that prevented the check.
int HandleInTree(FsRoot &root, int fd, uint64_t ino, std::string *rel, bool *known) {
    std::string path;
    *known = FdPath(fd, &path);
    if (!*known) return AncestryInTree(root, fd);
    if (!PathIsWithin(path, root.rootPath)) return -ENOENT;
    // A directory out of reach of the mount is named "/", which is no proof.
    if (path == root.rootPath) return ino == root.rootIno ? 0 : -ENOENT;
    *rel = RelativeTo(path, root.rootPath);
    return InTree(root, *rel) ? 0 : -ENOENT;
}

// Errors (-errno) of an open by a remembered path that say the directory is
// no longer there (removed, moved, replaced, or covered by a mount).
bool GoneFromPath(int rc) {
    return rc == -ENOENT || rc == -ENOTDIR || rc == -ELOOP || rc == -EXDEV;
}

// Walks the tree breadth first, remembering every directory, until the one
// with inode number `ino` is met: the last resort for an inode number that
// no directory read so far has delivered.  0 with *rel set; -ENOENT when the
// whole tree was read without meeting it; otherwise the first -errno that
// kept a directory from being read (EACCES: it may lie below that one).
int ScanFor(FsRoot &root, uint64_t ino, std::string *rel) {
    std::deque<std::string> todo{""};
    int unread = 0;
    while (!todo.empty()) {
        std::string dir = std::move(todo.front());
        todo.pop_front();
        const int fd = OpenBeneath(root.rootFd.get(), dir);
        if (fd < 0) {
            if (!GoneFromPath(fd) && unread == 0) unread = fd;
            continue;
        }
        DirReader reader(UniqueFd(fd), dir.empty() && root.hidesSnapshots);
        const tarn_direntx64_t *e = nullptr;
        int rc;
        while ((rc = reader.Next(&e)) == 0 && e) {
            if (e->d_type != TARN_DE_DIR || IsDotOrDotDot(e->d_name)) continue;
            std::string sub = JoinPath(dir, e->d_name);
            if (e->d_ino == ino) {
                *rel = std::move(sub);
                return 0;
            }
            root.RememberDir(e->d_ino, sub);
            todo.push_back(std::move(sub));
        }
        if (rc != 0 && unread == 0) unread = rc;
    }
    return unread != 0 ? unread : -ENOENT;
}

// Opens what now stands where a directory was listed: the descriptor or
// -errno.
int OpenWhereListed(FsRoot &root, const FsRoot::ListedDir &dir) {
    if (!dir.parent) return OpenBeneath(root.rootFd.get(), dir.rel);
    const size_t slash = dir.rel.rfind('/');
    const char *name = dir.rel.c_str() + (slash == std::string::npos ? 0 : slash + 1);
    return OpenPieceBeneath(dir.parent->fd.get(), name, O_RDONLY | O_DIRECTORY);
}

// Opens listed directory `ino` where it was listed: by its name under the
// directory that listed it while that is kept open, else by its path below
// the root, as a walk by name does.  One that cannot be opened (EACCES, ...)
// is remembered again for a later try; whether what was opened is still
// `ino` is for the caller to check (DirReader::Is).
// Opening by name under the parent, rather than by the whole path, is what
// the kept parent descriptors are for (bench/README.md has the figure).
// The descriptor or -errno.
int OpenListed(FsRoot &root, uint64_t ino, FsRoot::ListedDir dir) {
    if (!InTree(root, dir.rel)) return -ENOENT;
    int fd = OpenWhereListed(root, dir);
    if (fd == -EMFILE) {
        // Out of descriptors: the parents kept are the library's to give
        // back, and the path serves as well.
        dir.parent.reset();
        root.DropParents();
        fd = OpenWhereListed(root, dir);
    }
    if (fd >= 0) return fd;
    if (GoneFromPath(fd)) return -ENOENT;
    root.RememberDir(ino, std::move(dir.rel));
    return fd;
}

// Opens by a file handle a directory that no reader delivered, and keeps it
// only when it lies in the tree.  The descriptor, or -errno: -EPERM,
// -EOPNOTSUPP or -EINVAL where handles are not to be had.
int OpenByHandle(FsRoot &root, uint64_t ino, std::string *rel, bool *known) {
    const int fd = OpenDirByInode32(root.rootFd.get(), ino);
    if (fd < 0) return fd == -ESTALE ? -ENOENT : fd;  // ESTALE: no such inode
    UniqueFd owned(fd);
    const int rc = HandleInTree(root, fd, ino, rel, known);
    return rc < 0 ? rc : owned.release();
}

}  // namespace

int OpenAt2(int dirFd, const char *path, int flags, uint64_t resolve) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = resolve;
    return FdOrError(static_cast<int>(syscall(SYS_openat2, dirFd, path, &how, sizeof how)));
}

int OpenDirByInode32(int mountFd, uint64_t ino) {
    if (ino > UINT32_MAX) return -ENOENT;  // never an inode number such a handle holds
    alignas(struct file_handle) unsigned char storage[sizeof(struct file_handle) + 8];
    auto *fh = reinterpret_cast<struct file_handle *>(storage);
    fh->handle_bytes = 8;
    fh->handle_type = kFileIdIno32Gen;
    const uint32_t words[2] = {static_cast<uint32_t>(ino), 0};
    memcpy(fh->f_handle, words, sizeof words);
    return FdOrError(open_by_handle_at(mountFd, fh, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

int DirReader::Fill() {
    if (!buf_) {
        buf_.reset(static_cast<char *>(malloc(kBatchBytes)));
        if (!buf_) return -ENOMEM;
    }
    ModelRoundTrip();
    ssize_t n = getdents64(dir_->fd.get(), buf_.get(), kBatchBytes);
    if (n <= 0) return n < 0 ? -errno : 0;
    len_ = static_cast<size_t>(n);
    pos_ = 0;
    return 1;
}

bool DirReader::Is(uint64_t ino, dev_t dev) {
    // Every open of the library refuses to cross a mount (RESOLVE_NO_XDEV),
    // so the device is the root's wherever the "." entry is found.
    if (Fill() > 0) {
        for (size_t at = 0; at < len_;) {
            const char *d = buf_.get() + at;
            if (d[kDirentNameAt] == '.' && d[kDirentNameAt + 1] == '\0') {
                uint64_t dot;
                memcpy(&dot, d + kDirentInoAt, sizeof dot);
                return dot == ino;
            }
            uint16_t reclen;
            memcpy(&reclen, d + kDirentReclenAt, sizeof reclen);
            if (reclen == 0) break;
            at += reclen;
        }
    } else {
        len_ = pos_ = 0;  // Next reads again and reports what went wrong
    }
    struct stat st;
    return fstat(dir_->fd.get(), &st) == 0 && st.st_ino == ino && st.st_dev == dev;
}

int DirReader::Next(const tarn_direntx64_t **entry) {
    for (;;) {
        if (pos_ >= len_) {
            const int filled = Fill();
            if (filled < 0) return filled;
            if (filled == 0) {
                *entry = nullptr;
                return 0;
            }
        }
        const char *d = buf_.get() + pos_;
        uint16_t reclen;
        memcpy(&reclen, d + kDirentReclenAt, sizeof reclen);
        pos_ += reclen;
        const char *name = d + kDirentNameAt;
        if (hideSnapshots_ && strcmp(name, kSnapshotsName) == 0) continue;
        const size_t nameLen = strnlen(name, sizeof entry_.d_name - 1);
        entry_.d_version = 1;
        entry_.d_reclen = static_cast<uint16_t>(
            (offsetof(tarn_direntx64_t, d_name) + nameLen + 1 + 7) & ~size_t{7});
        entry_.d_type = TarnType(static_cast<unsigned char>(d[kDirentTypeAt]));
        if (d[kDirentTypeAt] == DT_UNKNOWN) {  // the file system does not say: ask the inode
            struct stat st;
            if (fstatat(dir_->fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                entry_.d_type = TypeOfMode(st.st_mode);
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

int OpenDirByInode(FsRoot &root, uint64_t ino, std::optional<OpenedDir> *out) {
    FsRoot::ListedDir listed;
    std::string rel;
    bool known = true;
    int fd;
    bool listedHere = true;  // opened where a reader listed it: check it is still ino
    if (root.TakeDir(ino, &listed)) {
        // Delivered by a reader of this root: opened where it was listed.
        rel = listed.rel;
        fd = OpenListed(root, ino, std::move(listed));
    } else if (root.byHandle.load(std::memory_order_relaxed)) {
        listedHere = false;
        fd = OpenByHandle(root, ino, &rel, &known);
        if (fd == -EPERM || fd == -EOPNOTSUPP || fd == -EINVAL) {
            // Not privileged for handles, or the file system refuses them.
            root.byHandle.store(false, std::memory_order_relaxed);
            return OpenDirByInode(root, ino, out);
        }
    } else {
        const int found = ScanFor(root, ino, &rel);
        fd = found < 0 ? found : OpenListed(root, ino, FsRoot::ListedDir{rel, nullptr});
    }
    if (fd < 0) return fd;
    const bool hide = root.hidesSnapshots && ino == root.rootIno;
    DirReader reader(UniqueFd(fd), hide);
    // Removed, moved or replaced since it was listed: gone, never looked for
    // elsewhere.
    if (listedHere && !reader.Is(ino, root.dev)) return -ENOENT;
    out->emplace(OpenedDir{std::move(reader), known, std::move(rel)});
    return 0;
}

}  // namespace tarn::platform
