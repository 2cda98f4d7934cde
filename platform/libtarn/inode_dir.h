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
    // Moves the reading state; the entry last delivered is not kept.
    DirReader(DirReader &&other) noexcept
        : dir_(std::move(other.dir_)),
          hideSnapshots_(other.hideSnapshots_),
          buf_(std::move(other.buf_)),
          len_(other.len_),
          pos_(other.pos_) {}
    DirReader &operator=(DirReader &&) = delete;

    // 0 with *entry set to the next entry, or to null at the end; -1 with
    // errno when the directory cannot be read.  The entry stays valid until
    // the next call.
    int Next(const tarn_direntx64_t **entry);

    // Whether the directory read is the one with inode number `ino`, by its
    // "." entry (read with the first batch; by fstat when the batch holds
    // none).  False also when it cannot be read.
    bool IsDirectory(uint64_t ino);

    // The directory's descriptor, for the records of its subdirectories.
    const std::shared_ptr<SharedDir> &Dir() const { return dir_; }

  private:
    int Fill();  // reads the next batch: 1, 0 at the end, -1 with errno

    std::shared_ptr<SharedDir> dir_;
    bool hideSnapshots_;
    // Gives a batch buffer back to its thread's spare (batch buffers are
    // reused: a walk reads directory after directory).
    struct BatchRelease {
        void operator()(char *buf) const;
    };
    std::unique_ptr<char, BatchRelease> buf_;
    size_t len_ = 0, pos_ = 0;
    tarn_direntx64_t entry_{};
};

// Opens the directory with inode number `ino` of the root's tree for
// reading (a root's ".snapshots" hidden); nothing, with errno, when there is
// none (ENOENT), it is no directory (ENOTDIR), it lies outside the tree
// (ENOENT), or it cannot be opened for another reason, which is given as it
// is (EACCES for a directory the caller may not read, or for one searched
// for in vain while some directory could not be read).  When it was opened
// by path, *byPath is set and `rel` gets that path, relative to the root.
std::optional<DirReader> OpenDirByInode(FsRoot &root, uint64_t ino, std::string *rel, bool *byPath);

}  // namespace tarn::platform

// One directory opened by inode number.
struct tarn_ifile {
    // Borrows `handle` until closed.
    tarn_ifile(tarn_fssnap_handle *handle, tarn::platform::DirReader d, bool p, std::string rl)
        : owner(handle), reader(std::move(d)), byPath(p), rel(std::move(rl)) {
        owner->users.fetch_add(1, std::memory_order_relaxed);
    }
    ~tarn_ifile() { ReleaseHandle(owner); }
    tarn_ifile(const tarn_ifile &) = delete;
    tarn_ifile &operator=(const tarn_ifile &) = delete;

    tarn::platform::FsRoot &root() const { return *owner->root; }

    tarn_fssnap_handle *owner;
    tarn::platform::DirReader reader;
    bool byPath;      // opened by path: its subdirectories are remembered for later opens
    std::string rel;  // its path relative to the root, when opened by path
};

#endif  // TARN_PLATFORM_INODE_DIR_H
