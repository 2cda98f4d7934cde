#include "dir_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "fs_identity.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// The result of a call that answers a descriptor or -1.
int fd_or_error(int fd) {
    return fd >= 0 ? fd : -errno;
}

// Whether two status records describe one file (device and inode).
bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

int open_at_once(const char *path, int flags, mode_t mode) {
    return open_at_once(AT_FDCWD, path, flags, mode);
}

int open_at_once(int dirfd, const char *name, int flags, mode_t mode) {
    const int fd = openat(dirfd, name, flags | O_NONBLOCK | O_NOCTTY, mode);
    if (fd < 0) return -errno;
    if ((flags & O_NONBLOCK) != 0) return fd;
    tarn::UniqueFd owned(fd);
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) return -errno;
    return owned.release();
}

PathParts split_path(const char *path) {
    const std::string p(path);
    PathParts parts;
    const std::string::size_type slash = p.rfind('/');
    if (slash == std::string::npos) {
        parts.name = p;
        return parts;
    }
    parts.name = p.substr(slash + 1);
    if (slash == 0) {
        parts.top = "/";
    } else {
        parts.parent = p.substr(0, slash);
    }
    return parts;
}

int open_directory(const char *path) {
    return fd_or_error(open(path, kDirectoryFlags));
}

int open_directory_at(int dirfd, const char *name) {
    return fd_or_error(openat(dirfd, name, kDirectoryFlags | O_NOFOLLOW));
}

int open_parent(const char *path, std::string *name, int flags) {
    PathParts parts = split_path(path);
    *name = std::move(parts.name);
    const char *parent = parts.parent.empty() ? parts.top : parts.parent.c_str();
    return fd_or_error(open(parent, flags | O_CLOEXEC));
}

bool tarn_exists_at(int dirfd, const char *name) {
    struct stat st;
    if (fstatat(dirfd, name, &st, 0) != 0) return errno != ENOENT;
    const int fd = open_at_once(dirfd, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const tarn::UniqueFd owned(fd);
    return fd >= 0 || fd == -EACCES;
}

int read_link_at(int dirfd, const char *name, std::string *content) {
    std::string buffer(1024, '\0');
    for (;;) {
        const ssize_t n = readlinkat(dirfd, name, &buffer[0], buffer.size());
        if (n < 0) return -errno;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            *content = std::move(buffer);
            return 0;
        }
        buffer.resize(buffer.size() * 2);  // it may have been cut short
    }
}

bool still_named(int dirfd, const char *name, const struct stat &file) {
    struct stat now;
    return fstatat(dirfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && same_file(now, file);
}

bool is_own_directory(int fd) {
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == current_fsuid();
}

}  // namespace tarn::daemon
