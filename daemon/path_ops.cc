#include "path_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "command_runner.h"

namespace tarn::daemon {

int open_at_once(const char *path, int flags, mode_t mode) {
    const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0 || (flags & O_NONBLOCK) != 0) return fd;
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int tarn_open(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return -1;
    // Close-on-exec: the descriptor is for the client, never for our children;
    // the copy the client receives does not inherit the flag.
    return open_at_once(path, O_RDONLY | O_CLOEXEC);
}

bool tarn_exists(const char *path) {
    struct stat st;
    if (stat(path, &st) != 0) return errno != ENOENT;
    const int fd = open_at_once(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno == EACCES;
}

int tarn_rename(const char *source, const char *destination) {
    if (rename(source, destination) == 0) return kRenamed;
    switch (errno) {
        case EBUSY:
            return kRenamed;
        case EXDEV:
        case EISDIR:
            break;
        default:
            return kRenameFailed;
    }
    // "--" ends mv's options, so a path beginning with "-" stays a path.
    const char *const argv[] = {"mv", "--", source, destination, nullptr};
    int status = 0;
    if (run_command(argv, &status) != RunOutcome::kCollected) return kRenameMoveNotRun;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kRenamed : kRenameMoveFailed;
}

bool make_directories(const char *path, int mode, const std::function<bool(const char *)> &made) {
    std::string work(path);
    if (work.empty()) return false;
    bool status = true;
    // Cut points: every '/' from the third character on, and the end.  The
    // first component of an absolute path is the first prefix tried; the root
    // directory is never made ("/" itself finds it present).
    for (size_t pos = std::min<size_t>(2, work.size()); pos <= work.size(); ++pos) {
        if (pos < work.size() && work[pos] != '/') continue;
        char saved = work[pos];
        work[pos] = '\0';
        if (mkdir(work.c_str(), static_cast<mode_t>(mode)) == 0) {
            status = made(work.c_str());
        } else if (errno == EEXIST) {
            status = true;
        } else {
            return false;
        }
        work[pos] = saved;
    }
    return status;
}

bool tarn_mkdirs(const char *path, int mode) {
    return make_directories(path, mode, [](const char *) { return true; });
}

bool tarn_createsymlink(const char *target, const char *linkpath) {
    return symlink(target, linkpath) == 0;
}

int tarn_resolvesymlink(const char *path, char *out) {
    std::unique_ptr<char, decltype(&std::free)> resolved(canonicalize_file_name(path), &std::free);
    if (!resolved) return -1;
    size_t length = std::strlen(resolved.get());
    // Never truncated: a path that does not fit is answered like a failure.
    if (length >= static_cast<size_t>(kResolvedPathBuffer)) return -1;
    std::memcpy(out, resolved.get(), length + 1);
    return static_cast<int>(length);
}

bool tarn_chmod(const char *path, int mode) {
    return chmod(path, static_cast<mode_t>(mode)) == 0;
}

Reply handle_exists(const Fields &f) {
    return status_reply(tarn_exists(f.str(0)) ? 1 : 0);
}

Reply handle_open(const Fields &f) {
    return open_reply(tarn_open(f.str(0)));
}

Reply handle_rename(const Fields &f) {
    return status_reply(tarn_rename(f.str(0), f.str(1)));
}

Reply handle_mkdirs(const Fields &f) {
    return status_reply(tarn_mkdirs(f.str(0), f.num(1)) ? 1 : 0);
}

Reply handle_createsymlink(const Fields &f) {
    return status_reply(tarn_createsymlink(f.str(0), f.str(1)) ? 1 : 0);
}

Reply handle_resolvesymlink(const Fields &f) {
    char out[kResolvedPathBuffer] = "";
    // On failure `out` stays the empty text: the reply is a single zero byte.
    tarn_resolvesymlink(f.str(0), out);
    Reply reply;
    reply.payload.assign(out, std::strlen(out) + 1);
    return reply;
}

Reply handle_chmod(const Fields &f) {
    return status_reply(tarn_chmod(f.str(0), f.num(1)) ? 1 : 0);
}

}  // namespace tarn::daemon
