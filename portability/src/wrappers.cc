// The system-call wrappers the tools use.
#include "portability/wrappers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "portability/trace.h"
#include "trace_events.h"

void syncFuncNoop() {}
PopenSyncFn PopenSyncAcquireP = syncFuncNoop;
PopenSyncFn PopenSyncReleaseP = syncFuncNoop;

namespace {

const char *OrNull(const char *s) {
    return s ? s : "NULL";
}

// The record of a failed call on a path: the path, then the result.
void TracePathFailure(uint32_t eventId, const char *path, Errno rc) {
    _STrace(eventId, 1, 0, OrNull(path), static_cast<int64_t>(rc));
}

}  // namespace

Errno plxPlatformPath(const char *path, std::string &text) {
    if (path == nullptr) {
        text.clear();
        if (FailureTraceOn()) TracePathFailure(kTraceNullPath, nullptr, 22);
        return 22;
    }
    text = path;
    return 0;
}

Errno plxStat(const char *path, struct stat *st) {
    int r;
    if (path == nullptr) {
        errno = EFAULT;
        r = -1;
    } else {
        r = ::stat(path, st);
    }
    if (r == 0) return 0;
    Errno rc = plxErrnoChecked();
    if (FailureTraceOn()) TracePathFailure(kTraceStatFailed, path, rc);
    return rc;
}

int plxStatRc(const char *path, struct stat *st) {
    return TARNToSystemErrnoFull(plxStat(path, st));
}

// The failure record carries the stream's address as a number, taken before
// the stream is freed and never dereferenced; g++ 12 still flags it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuse-after-free"
Errno plxFclose(FILE *stream) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(stream);
    if (::fclose(stream) == 0) return 0;
    Errno rc = plxErrnoChecked();
    if (FailureTraceOn()) _DTrace2(kTraceFcloseFailed, address, static_cast<uint64_t>(rc));
    return rc;
}
#pragma GCC diagnostic pop

namespace {

// plxFopen without the sync hooks.
Errno OpenStream(const char *path, const char *mode, FILE **stream, Inherit_t inherit) {
    std::string platformPath;
    Errno rc = plxPlatformPath(path, platformPath);
    if (rc != 0) return rc;
    if (mode == nullptr) {
        errno = EINVAL;
        return plxErrnoChecked();
    }
    FILE *f = ::fopen(platformPath.c_str(), mode);
    if (f == nullptr) return plxErrnoChecked();
    int fd = ::fileno(f);
    if (inherit < INHERIT_YES && fd >= 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
        rc = plxErrnoChecked();
        if (FailureTraceOn()) {
            _DTrace2(kTraceCloexecFailed, static_cast<uint64_t>(fd), static_cast<uint64_t>(rc));
        }
        const int fcntlError = errno;
        plxFclose(f);
        errno = fcntlError;
        return rc;
    }
    *stream = f;
    return 0;
}

}  // namespace

Errno plxFopen(const char *path, const char *mode, FILE **stream, Inherit_t inherit) {
    *stream = nullptr;
    const bool synced = inherit == INHERIT_NO_SYNCED;
    if (synced) PopenSyncAcquireP();
    Errno rc = OpenStream(path, mode, stream, inherit);
    if (rc != 0 && FailureTraceOn()) {
        _XTrace(kTraceFopenFailed, "plxFopen: path %s mode %s failed with err %d", OrNull(path),
                OrNull(mode), rc);
    }
    if (synced) PopenSyncReleaseP();
    return rc;
}

int plxFopenRc(const char *path, const char *mode, FILE **stream, Inherit_t inherit) {
    return TARNToSystemErrnoFull(plxFopen(path, mode, stream, inherit));
}

Errno plxUnlink(const char *path) {
    std::string platformPath;
    Errno rc = plxPlatformPath(path, platformPath);
    if (rc != 0) return rc;
    if (::unlink(platformPath.c_str()) == 0) return 0;
    rc = plxErrnoChecked();
    if (FailureTraceOn()) TracePathFailure(kTraceUnlinkFailed, path, rc);
    return rc;
}
