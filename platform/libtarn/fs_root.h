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
#include <vector>

#include "listed_dirs.h"
#include "mount_table.h"
#include "tarn/unique_fd.h"

namespace tarn::platform {

struct FsRoot {
    bool isTarn = false;     // false: a local file system outside every tarn one
    std::string device;      // the tarn device name ("" for a local file system)
    std::string mountPoint;  // mount point of the file system holding the root
    std::string rootPath;    // canonical path of the root directory
    uint64_t snapId = 0;     // 0: the active file system
    bool hidesSnapshots =
        false;  // the root is a tarn mount point: ".snapshots" is not part of the tree
    dev_t dev = 0;
    ino_t rootIno = 0;
    UniqueFd rootFd;  // the root directory, opened for reading

    // Directories are opened by a file handle built from the inode number
    // while the local file system takes such handles from us; otherwise by
    // path, from the directories this process has seen (see inode_dir.cc).
    std::atomic<bool> byHandle{false};
    // Directories this root's readers delivered as entries, which an open by
    // handle accepts without asking the kernel for their name.
    ListedDirs listedDirs;

    void RememberDir(uint64_t ino, const std::string &rel);
    bool LookupDir(uint64_t ino, std::string *rel);
    void ForgetDir(uint64_t ino);
    // True when the path relative to the root belongs to the tree.
    bool InTree(const std::string &rel) const;

  private:
    std::mutex mu_;
    std::unordered_map<uint64_t, std::string> dirs_;  // inode number -> path relative to rootPath
};

// The root of the file system or snapshot holding `path` (thread-safe).  A
// path this thread resolved less than a second ago is answered from memory
// without a system call; otherwise the path, the mount table and the model
// state are checked again.  Null with errno.
std::shared_ptr<FsRoot> RootForPath(const char *path);

// True when this thread resolved `path` to `root` so recently that
// RootForPath would give it again without a look at the path.
bool IsRecentRoot(const char *path, const FsRoot *root);

// The root of a tarn file system, snapshot or fileset found by names.
std::shared_ptr<FsRoot> RootForNames(const char *fsName, const char *fsetName,
                                     const char *snapName);

// The tarn mount holding the canonical path, from the cached mount table.
// False with errno ENOTSUP when the path is outside every tarn file system.
bool TarnMountHolding(const std::string &canonicalPath, MountEntry *mount);

// The tarn mounts of the cached mount table.
std::vector<MountEntry> TarnMounts();

}  // namespace tarn::platform

// A handle is one reference to a shared root.  The directories opened
// through it borrow it: `users` counts the handle and each of them, and the
// last to go releases it (see libtarn.cc), so that a thread's handle and its
// directories never touch the count that all threads share.
struct tarn_fssnap_handle {
    std::shared_ptr<tarn::platform::FsRoot> root;
    std::atomic<int> users{1};
};

// Drops one user of a handle; the last one releases it.
void ReleaseHandle(tarn_fssnap_handle *handle);

#endif  // TARN_PLATFORM_FS_ROOT_H
