// Which tarn file system holds an open file, for files of any path length.
#ifndef TARN_PLATFORM_FILE_MOUNT_H
#define TARN_PLATFORM_FILE_MOUNT_H

#include "mount_table.h"

namespace tarn::platform {

// The tarn mount holding the file open on `fd` (the one with the longest
// mount point, as for paths).  0, or -ENOTSUP when the file lies outside
// every tarn file system, or where that cannot be proved (or -errno).
int TarnMountHoldingFile(int fd, MountEntry *mount);

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_FILE_MOUNT_H
