// FsRoot: what the library knows about the root directory of a file system,
// snapshot or fileset that handles stand for, shared by every handle of that
// root within the process; and the lookups that find roots by path and name.
#ifndef TARN_PLATFORM_FS_ROOT_H
#define TARN_PLATFORM_FS_ROOT_H

#include <stdint.h>
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "mount_table.h"
#include "tarn/unique_fd.h"

namespace tarn::platform {

// An open directory, shared by its reader and by the records of the
// directories it listed: it stays open while either needs it.
struct SharedDir {
    explicit SharedDir(UniqueFd f) : fd(std::move(f)) {}
    UniqueFd fd;
    int records = 0;  // records that keep it (under the root's lock)
};

struct FsRoot {
    std::string rootPath;  // canonical path of the root directory
    uint64_t snapId = 0;   // 0: the active file system
    bool hidesSnapshots =
        false;  // the root is a tarn mount point: ".snapshots" is not part of the tree
    dev_t dev = 0;
    ino_t rootIno = 0;
    UniqueFd rootFd;  // the root directory, opened for reading

    // Numbers that no reader delivered are opened by a file handle while the
    // local file system takes such handles from us (see inode_dir.cc).
    std::atomic<bool> byHandle{false};

    // The directories this root's readers delivered and nobody has opened
    // since, each with its path relative to rootPath and, while few enough
    // are kept, the descriptor of the directory that listed it.  Defined with
    // the opens that use them (inode_dir.cc).
    struct ListedDir {
        std::string rel;
        std::shared_ptr<SharedDir> parent;  // null: opened by its path
    };
    void RememberDir(uint64_t ino, std::string rel, std::shared_ptr<SharedDir> parent = nullptr);
    // Takes the record of a remembered directory (the root's own is "");
    // false when there is none.
    bool TakeDir(uint64_t ino, ListedDir *dir);
    // Lets go of every parent descriptor the records keep.
    void DropParents();

  private:
    // Gives up the parent of a record; the caller drops it after the lock.
    std::shared_ptr<SharedDir> Detach(ListedDir &dir);

    std::mutex mu_;
    std::unordered_map<uint64_t, ListedDir> dirs_;
    int parents_ = 0;  // parents kept by records
};

// The root of the file system or snapshot holding `path` (thread-safe); 0
// with *root set, or -errno.
int RootForPath(const char *path, std::shared_ptr<FsRoot> *root);

// The root of a tarn file system, snapshot or fileset found by names; 0 with
// *root set, or -errno.
int RootForNames(const char *fsName, const char *fsetName, const char *snapName,
                 std::shared_ptr<FsRoot> *root);

// The tarn mount holding the canonical path, from the cached mount table; 0,
// or -ENOTSUP when the path is outside every tarn file system.
int TarnMountHolding(const std::string &canonicalPath, MountEntry *mount);

// The tarn mounts of the cached mount table.
std::vector<MountEntry> TarnMounts();

}  // namespace tarn::platform

// A handle is one reference to a shared root.
struct tarn_fssnap_handle {
    std::shared_ptr<tarn::platform::FsRoot> root;
};

#endif  // TARN_PLATFORM_FS_ROOT_H
