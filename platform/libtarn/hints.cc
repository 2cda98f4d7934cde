// The client library's calls for storage pools and placement hints.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "entry_point.h"
#include "file_mount.h"
#include "fs_root.h"
#include "model_state.h"
#include "tarn/libtarn.h"

using tarn::platform::FsState;
using tarn::platform::Guarded;
using tarn::platform::MountEntry;
using tarn::platform::Reported;

namespace {

constexpr int32_t kHeaderBytes = sizeof(tarn_fcntl_header_t);
constexpr size_t kMaxXattrValue = 64 * 1024;

// The state of the tarn file system holding `path`; 0, or -errno (-ENOTSUP
// outside every tarn file system).
int StateHolding(const std::string &path, MountEntry *mount, FsState *state) {
    std::string canonical;
    int rc = tarn::platform::CanonicalPath(path, &canonical);
    if (rc == 0) rc = tarn::platform::TarnMountHolding(canonical, mount);
    return rc < 0 ? rc : tarn::platform::LoadState(*mount, state);
}

// A hint refused with error `err`, the header telling where.
int Refused(int err, tarn_fcntl_header_t *header, int32_t offset) {
    if (header) header->errorOffset = offset;
    return -err;
}

// A value stored as an extended attribute: its 4 bytes, most significant first.
void BigEndian(int32_t v, unsigned char out[4]) {
    uint32_t u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) out[i] = static_cast<unsigned char>(u >> (24 - 8 * i));
}

// tarn_statfspool's work: 0 or -errno.
int StatfsPool(const char *pathname, int *nPools, void *buffer, int bufferSize) {
    if (!pathname || !nPools || (buffer && bufferSize < 0)) return -EINVAL;
    MountEntry mount;
    FsState state;
    const int rc = StateHolding(pathname, &mount, &state);
    if (rc < 0) return rc;
    if (!buffer) {
        *nPools = static_cast<int>(state.pools.size());
        return 0;
    }
    struct statvfs vfs;
    if (statvfs(mount.mountPoint.c_str(), &vfs) != 0) memset(&vfs, 0, sizeof vfs);
    size_t room = static_cast<size_t>(bufferSize) / sizeof(tarn_statfspool_t);
    size_t n = std::min(room, state.pools.size());
    auto *out = static_cast<unsigned char *>(buffer);
    for (size_t i = 0; i < n; ++i) {
        const tarn::platform::Pool &p = state.pools[i];
        tarn_statfspool_t e;
        memset(&e, 0, sizeof e);
        if (i == 0 &&
            p.blockSize > 0) {  // the disks of the local file system count for the first pool
            const uint64_t unit = static_cast<uint64_t>(p.blockSize);
            e.f_blocks = vfs.f_blocks * vfs.f_frsize / unit;
            e.f_bfree = vfs.f_bfree * vfs.f_frsize / unit;
            e.f_bavail = vfs.f_bavail * vfs.f_frsize / unit;
        }
        e.f_bsize = p.blockSize;
        e.f_files = 1;
        e.f_poolid = p.id;
        e.f_fsize = p.blockSize / 32;
        e.f_usage = p.usage;
        e.f_replica = p.replication;
        e.f_bgf = p.blockGroupFactor;
        e.f_wad = p.writeAffinityDepth;
        e.f_allowWriteAffinity = p.allowWriteAffinity;
        memcpy(out + i * sizeof e, &e, sizeof e);
    }
    *nPools = static_cast<int>(n);
    return 0;
}

// tarn_fcntl's work: 0 or -errno.
int ApplyHint(int fd, void *hintBuffer) {
    if (!hintBuffer) return Refused(EINVAL, nullptr, 0);
    auto *header = static_cast<tarn_fcntl_header_t *>(hintBuffer);
    const auto *bytes = static_cast<const unsigned char *>(hintBuffer);
    if (header->totalLength < kHeaderBytes + 8 ||
        header->fcntlVersion != TARN_FCNTL_CURRENT_VERSION)
        return Refused(EINVAL, header, 0);
    int32_t recLen, recType;
    memcpy(&recLen, bytes + kHeaderBytes, 4);
    memcpy(&recType, bytes + kHeaderBytes + 4, 4);
    if (recLen < 8 || recLen > header->totalLength - kHeaderBytes)
        return Refused(EINVAL, header, kHeaderBytes);

    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) return Refused(EBADF, header, 0);
    if ((flags & O_ACCMODE) == O_RDONLY) return Refused(EBADF, header, 0);
    MountEntry mount;
    FsState state;
    if (tarn::platform::TarnMountHoldingFile(fd, &mount) != 0 ||
        tarn::platform::LoadState(mount, &state) != 0)
        return Refused(ENOTSUP, header, 0);

    std::string name;
    std::string value;
    if (recType == TARN_FCNTL_SET_REPLICATION) {
        tarn_replication_hint_t hint;
        if (recLen < static_cast<int32_t>(sizeof hint))
            return Refused(EINVAL, header, kHeaderBytes);
        memcpy(&hint, bytes + kHeaderBytes, sizeof hint);
        if (hint.dataReplicas < 1 || hint.dataReplicas > state.maxDataReplicas)
            return Refused(EINVAL, header, kHeaderBytes);
        unsigned char be[4];
        BigEndian(hint.dataReplicas, be);
        name = "tarn.replication";
        value.assign(reinterpret_cast<char *>(be), 4);
    } else if (recType == TARN_FCNTL_SET_XATTR) {
        tarn_xattr_hint_t hint;
        if (recLen < static_cast<int32_t>(sizeof hint))
            return Refused(EINVAL, header, kHeaderBytes);
        memcpy(&hint, bytes + kHeaderBytes, sizeof hint);
        const int64_t need = static_cast<int64_t>(sizeof hint) + hint.nameLen + hint.valueLen;
        if (hint.nameLen <= 0 || hint.nameLen > 255 || hint.valueLen < 0 ||
            static_cast<size_t>(hint.valueLen) > kMaxXattrValue || need > recLen)
            return Refused(EINVAL, header, kHeaderBytes);
        const char *p = reinterpret_cast<const char *>(bytes + kHeaderBytes + sizeof hint);
        name.assign(p, static_cast<size_t>(hint.nameLen));
        value.assign(p + hint.nameLen, static_cast<size_t>(hint.valueLen));
        if (name.find('\0') != std::string::npos) return Refused(EINVAL, header, kHeaderBytes);
    } else {
        return Refused(EINVAL, header, kHeaderBytes);
    }
    // Named attributes of the file system are user attributes of the stand-in:
    // a hint can never reach the system's own attribute name spaces.
    const std::string xattr = "user." + name;
    if (fsetxattr(fd, xattr.c_str(), value.data(), value.size(), 0) != 0)
        return Refused(errno, header, kHeaderBytes);
    header->errorOffset = 0;
    return 0;
}

}  // namespace

extern "C" {

int tarn_statfspool(const char *pathname, uint32_t *poolId, unsigned int options, int *nPools,
                    void *buffer, int bufferSize) {
    return Reported(Guarded("tarn_statfspool",
                            [&] { return StatfsPool(pathname, nPools, buffer, bufferSize); }));
}

int tarn_fcntl(int fd, void *hintBuffer) {
    return Reported(Guarded("tarn_fcntl", [&] { return ApplyHint(fd, hintBuffer); }));
}

}  // extern "C"
