// Directories opened by inode number within a file system, snapshot or
// fileset tree, and read in large batches as tarn_direntx64 entries.
#ifndef TARN_PLATFORM_INODE_DIR_H
#define TARN_PLATFORM_INODE_DIR_H

#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <optional>
#include <string>

#include "fs_root.h"
#include "tarn/libtarn.h"
#include "tarn/unique_fd.h"

namespace tarn::platform {

// Reads one open directory with getdents64 in large batches and delivers
// its entries one at a time ("." and ".." included).
class DirReader {
  public:
    // hideSnapshots: the directory is a tarn mount point, whose ".snapshots"
    // belongs to no tree.
    DirReader(UniqueFd fd, bool hideSnapshots)
        : dir_(std::make_shared<SharedDir>(std::move(fd))), hideSnapshots_(hideSnapshots) {}

    // 0 with *entry set to the next entry, or to null at the end; -errno
    // when the directory cannot be read.  The entry stays valid until the
    // next call.
    int Next(const tarn_direntx64_t **entry);

    // Whether the directory is inode `ino` of device `dev`: by the inode
    // number of its "." entry in the first batch (read now, for Next; file
    // systems that list in hash order put it anywhere), else by fstat.
    bool Is(uint64_t ino, dev_t dev);

    // The directory, for the records of the directories it lists.
    const std::shared_ptr<SharedDir> &Dir() const { return dir_; }

  private:
    int Fill();  // reads the next batch: 1, 0 at the end, or -errno

    std::shared_ptr<SharedDir> dir_;
    bool hideSnapshots_;
    std::unique_ptr<char, decltype(&free)> buf_{nullptr, &free};
    size_t len_ = 0, pos_ = 0;
    tarn_direntx64_t entry_{};
};

// A directory opened by inode number, and where it lies in its tree.
struct OpenedDir {
    DirReader reader;
    // Its path relative to the root; unknown (false) only for a directory
    // opened by handle whose path is too long for the kernel to give.
    bool pathKnown;
    std::string rel;
};

// Opens the directory with inode number `ino` of the root's tree for
// reading (a root's ".snapshots" hidden) into *dir: 0, or -errno when there
// is none (ENOENT), it is no directory (ENOTDIR), it lies outside the tree
// (ENOENT), or it cannot be opened for another reason, which is given as it
// is (EACCES for a directory the caller may not read, or for one searched
// for in vain while some directory could not be read).
int OpenDirByInode(FsRoot &root, uint64_t ino, std::optional<OpenedDir> *dir);

// openat2 with the given resolve rules: the descriptor or -errno.
int OpenAt2(int dirFd, const char *path, int flags, uint64_t resolve);

// Opens the directory with inode number `ino` on the mount of `mountFd` (a
// directory open for reading) by a file handle: ext4's handle of a 32-bit
// inode number, any generation.  Needs the privilege to open by handle.
// The descriptor or -errno.
int OpenDirByInode32(int mountFd, uint64_t ino);

}  // namespace tarn::platform

// One directory opened by inode number; it keeps its root.
struct tarn_ifile {
    std::shared_ptr<tarn::platform::FsRoot> root;
    tarn::platform::OpenedDir dir;
};

#endif  // TARN_PLATFORM_INODE_DIR_H
