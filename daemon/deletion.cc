#include "deletion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tarn/dot_names.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

constexpr char kSnapshotDirName[] = ".snapshot";

struct DirCloser {
    void operator()(DIR *dir) const { closedir(dir); }
};
using Listing = std::unique_ptr<DIR, DirCloser>;

// A listing that owns `fd` (closed on failure too).
Listing listing_of(int fd) {
    tarn::UniqueFd owned(fd);
    if (!owned) return nullptr;
    DIR *dir = fdopendir(owned.get());
    if (dir != nullptr) owned.release();
    return Listing(dir);
}

// A listing of the directory open on `directoryFd`, read through a descriptor
// of its own so that the caller's descriptor keeps its position.
Listing listing_beside(int directoryFd) {
    return listing_of(openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The number of entries (".", ".." included) a listing yields, counted no
// further than `limit`; -1 when no listing can be made.
int count_entries(int directoryFd, int limit) {
    Listing listing = listing_beside(directoryFd);
    if (!listing) return -1;
    int count = 0;
    while (count < limit && readdir(listing.get()) != nullptr) ++count;
    return count;
}

// True when `name` inside `parentFd` is a directory (a symbolic link is
// followed for this test) holding snapshots.
bool holds_snapshots(int parentFd, const char *name) {
    const tarn::UniqueFd fd(openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd && check_dir_snapshot(fd.get());
}

}  // namespace

bool check_dir_snapshot(int directoryFd) {
    return count_entries(directoryFd, 3) >= 3;
}

// Depth first, with an explicit stack of open listings rather than recursion,
// so a deep tree costs heap, not call stack: the descriptor limit is what
// bounds the depth, and running into it fails the walk cleanly.
uint8_t tarn_delete_dir_content(int directoryFd) {
    struct Level {
        Listing listing;
        std::string name;  // this directory's name in the level above
    };
    std::vector<Level> levels;
    Listing top = listing_beside(directoryFd);
    if (!top) return kDeleteFailed;
    levels.push_back({std::move(top), std::string()});

    for (;;) {
        DIR *dir = levels.back().listing.get();
        const int fd = dirfd(dir);
        // A read error ends the listing just as its end does.
        const dirent *entry = readdir(dir);
        if (entry == nullptr) {
            if (levels.size() == 1) return kDeleted;
            const std::string name = std::move(levels.back().name);
            levels.pop_back();
            const int parentFd = dirfd(levels.back().listing.get());
            if (unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) return kDeleteFailed;
            continue;
        }
        const char *name = entry->d_name;
        if (IsDotOrDotDot(name)) continue;
        if (std::strcmp(name, kSnapshotDirName) == 0 && holds_snapshots(fd, name)) {
            return kDeleteSnapshots;
        }
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kDeleteFailed;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a directory swapped for a link meanwhile is not entered.
            Listing below =
                listing_of(openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!below) return kDeleteFailed;
            levels.push_back({std::move(below), std::string(name)});
            continue;
        }
        if (unlinkat(fd, name, 0) != 0) return kDeleteFailed;
    }
}

uint8_t tarn_delete(const char *path, bool recursive) {
    struct stat st;
    if (lstat(path, &st) != 0) return kDeleteFailed;
    if (!S_ISDIR(st.st_mode)) return std::remove(path) == 0 ? kDeleted : kDeleteFailed;

    tarn::UniqueFd fd(open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return kDeleteFailed;
    if (!recursive) {
        const int entries = count_entries(fd.get(), 3);
        if (entries < 0 || entries >= 3) return kDeleteFailed;
    }
    const uint8_t content = tarn_delete_dir_content(fd.get());
    fd.reset();
    if (content != kDeleted) return content;
    return std::remove(path) == 0 ? kDeleted : kDeleteFailed;
}

Reply handle_delete(const Fields &f) {
    return status_reply(tarn_delete(f.str(0), f.num(1) != 0));
}

}  // namespace tarn::daemon
