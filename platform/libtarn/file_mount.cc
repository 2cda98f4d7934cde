#include "file_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <utility>
#include <vector>

#include "dir_ancestry.h"
#include "fs_root.h"

namespace tarn::platform {
namespace {

// What decides membership without a path: the device, the inode, and the
// mount the kernel reached the file through.
struct Identity {
    dev_t dev = 0;
    uint64_t ino = 0;
    uint64_t mountId = 0;
    bool mountRoot = false;  // the top directory of its mount
    bool isDir = false;
};

// 0 or -errno.
int IdentityOf(int dirFd, const char *path, int flags, Identity *id) {
    struct statx sx;
    if (statx(dirFd, path, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) != 0) return -errno;
    if (!(sx.stx_mask & STATX_MNT_ID) || !(sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
        return -ENOTSUP;  // a kernel that does not tell
    id->dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id->ino = sx.stx_ino;
    id->mountId = sx.stx_mnt_id;
    id->mountRoot = (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    id->isDir = S_ISDIR(sx.stx_mode);
    return 0;
}

struct TarnDir {
    const MountEntry *mount;
    Identity id;
};

// The deepest of `dirs` (tarn mount points that are plain directories of
// the file's own mount) that the file lies below, found by walking up from
// the directory the file was opened from; null when none is met or the
// walk cannot be made.
const MountEntry *AncestorAmong(int fd, const Identity &file, const std::vector<TarnDir> &dirs) {
    UniqueFd parent;
    if (!file.isDir) {
        UniqueFd onMount(
            open(dirs.front().mount->mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (onMount.valid()) parent.reset(OpenParentDir(fd, onMount.get()));
        if (!parent.valid()) return nullptr;
    }
    const MountEntry *found = nullptr;
    WalkUp(file.isDir ? fd : parent.get(), [&](const struct stat &st) {
        if (st.st_dev != file.dev) return Meet::kOutside;
        for (const TarnDir &d : dirs)
            if (st.st_ino == d.id.ino) {
                found = d.mount;
                return Meet::kFound;
            }
        return Meet::kPass;
    });
    return found;
}

// For a file whose path the kernel cannot give.  The tarn file systems on
// other devices are passed over at once.  On the file's device, a tarn file
// system that is a mount of its own holds the file when the file was reached
// through that mount or one mounted below it; only a tarn file system that
// is a plain directory of the file's own mount needs the walk up.  0 or
// -errno (-ENOTSUP: none holds it).
int DeepFileMount(int fd, MountEntry *out) {
    Identity file;
    const int rc = IdentityOf(fd, "", AT_EMPTY_PATH, &file);
    if (rc < 0) return rc;
    const std::vector<MountEntry> mounts = TarnMounts();
    const MountEntry *best = nullptr;
    auto take = [&best](const MountEntry *m) {
        if (m && (!best || m->mountPoint.size() > best->mountPoint.size())) best = m;
    };
    std::string fileMountPoint;
    bool mountPointKnown = false;
    std::vector<TarnDir> onFileMount;
    for (const MountEntry &m : mounts) {
        Identity tarn;
        if (IdentityOf(AT_FDCWD, m.mountPoint.c_str(), 0, &tarn) != 0 || tarn.dev != file.dev)
            continue;
        if (tarn.mountId != file.mountId) {
            // The file's path begins with the mount point of its own mount.
            if (!mountPointKnown)
                mountPointKnown = MountPointOfId(file.mountId, &fileMountPoint) == 0;
            if (mountPointKnown && PathIsWithin(fileMountPoint, m.mountPoint)) take(&m);
        } else if (tarn.mountRoot) {
            take(&m);
        } else {
            onFileMount.push_back({&m, tarn});
        }
    }
    if (!onFileMount.empty()) take(AncestorAmong(fd, file, onFileMount));
    if (!best) return -ENOTSUP;
    *out = *best;
    return 0;
}

}  // namespace

int TarnMountHoldingFile(int fd, MountEntry *mount) {
    // The kernel's name for the file decides only while it still leads to the
    // file: one renamed, removed or replaced by a link meanwhile is placed by
    // what the descriptor itself shows.
    std::string path, canonical;
    struct stat byFd, byName;
    if (FdPath(fd, &path) && CanonicalPath(path, &canonical) == 0 &&
        stat(canonical.c_str(), &byName) == 0 && fstat(fd, &byFd) == 0 &&
        byName.st_dev == byFd.st_dev && byName.st_ino == byFd.st_ino)
        return TarnMountHolding(canonical, mount);
    return DeepFileMount(fd, mount);
}

}  // namespace tarn::platform
