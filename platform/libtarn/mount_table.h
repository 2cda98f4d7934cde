// The tarn file systems of the mount table, and the path arithmetic used to
// find which of them (or which local file system) holds a path.
#ifndef TARN_PLATFORM_MOUNT_TABLE_H
#define TARN_PLATFORM_MOUNT_TABLE_H

#include <stdint.h>

#include <string>
#include <vector>

namespace tarn::platform {

// One mounted tarn file system: the device name the administration commands
// take, and its mount point (made canonical where it exists).
struct MountEntry {
    std::string device;
    std::string mountPoint;
};

// Reads every entry of type "tarn" of the mount table, in file order.
// 0, or -errno when the table cannot be opened.
int ReadTarnMounts(std::vector<MountEntry> *out);

// The entry whose device is `name`; "/dev/x" and "x" name the same device.
// Null when there is none.
const MountEntry *FindMountByDevice(const std::vector<MountEntry> &mounts, const std::string &name);

// The entry with the longest mount point that holds the canonical path
// `path`; null when the path lies outside every tarn file system.
const MountEntry *FindMountHolding(const std::vector<MountEntry> &mounts, const std::string &path);

// True when `path` is `root` or lies below it (whole components compared).
bool PathIsWithin(const std::string &path, const std::string &root);

// `path` relative to `root` ("" for the root itself); `path` must lie within.
std::string RelativeTo(const std::string &path, const std::string &root);

// `dir` joined with a relative path; either may be empty.
std::string JoinPath(const std::string &dir, const std::string &rel);

// The canonical absolute form of `path` (symbolic links resolved); 0, or
// -errno (-ENOENT when it does not exist).
int CanonicalPath(const std::string &path, std::string *out);

// The kernel's name for the file open on `fd` (from /proc/self/fd).
bool FdPath(int fd, std::string *path);

// The mount point of the local file system that holds the canonical path;
// 0 or -errno.
int LocalMountPointOf(const std::string &path, std::string *mountPoint);

// The mount point of the mount with the kernel's id `mountId` (as statx
// gives it) in this process's mount namespace; 0 or -errno.
int MountPointOfId(uint64_t mountId, std::string *mountPoint);

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_MOUNT_TABLE_H
