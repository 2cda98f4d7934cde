// Where a directory or file lies in its file system, asked of the kernel
// without its path: finding the directory a file was opened from, and
// walking up with "..".  These serve
// files whose path is too long for the kernel to name (PATH_MAX or more).
#ifndef TARN_PLATFORM_DIR_ANCESTRY_H
#define TARN_PLATFORM_DIR_ANCESTRY_H

#include <stdint.h>
#include <sys/stat.h>

#include <functional>

#include "tarn/unique_fd.h"

namespace tarn::platform {

// Opens the directory the non-directory open on `fd` was opened from, by the
// parent the kernel records in a connectable file handle; `mountFd` is a
// directory open for reading (not O_PATH) on the file's mount.  The
// descriptor, or -errno where the kernel or the file system gives no such
// handle, or the caller may not open by handle.
int OpenParentDir(int fd, int mountFd);

// What a walk up meets: a directory to pass, the one sought, or one that
// proves the start lies outside what is sought.
enum class Meet { kPass, kFound, kOutside };

// Walks up from the directory open on `dir` with "..", never across a
// mount, showing `meet` each directory on the way (`dir` first).  0 when
// `meet` finds the one sought; -ENOENT when it says outside or the walk
// reaches the top of the mount; otherwise the -errno that stopped the walk.
// One open and one stat per level.
int WalkUp(int dir, const std::function<Meet(const struct stat &)> &meet);

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_DIR_ANCESTRY_H
