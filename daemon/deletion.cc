#include "deletion.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "path_ops.h"
#include "snapshots.h"
#include "tarn/dot_names.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

namespace {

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
        if (std::strcmp(name, kSnapshotLinkDir) == 0 && holds_snapshots(fd, name)) {
            return kDeleteSnapshots;
        }
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return kDeleteFailed;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW: a directory swapped for a link meanwhile is not entered.
            Listing below = listing_of(open_directory_at(fd, name));
            if (!below) return kDeleteFailed;
            levels.push_back({std::move(below), std::string(name)});
            continue;
        }
        if (unlinkat(fd, name, 0) != 0) return kDeleteFailed;
    }
}

namespace {

// `path` without what only repeats its last name: trailing "/" and "/."
// ("d/", "d//", "d/.", "d/./" are all "d").  A path made of nothing else
// keeps its leading '/' ("/", "/./" are "/").
std::string without_trailing_self(const char *path) {
    std::string p(path);
    for (;;) {
        if (p.size() > 1 && p.back() == '/') {
            p.pop_back();
        } else if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/.") == 0) {
            p.pop_back();
        } else {
            return p;
        }
    }
}

}  // namespace

// The last name is examined, opened and removed relative to its parent,
// never through a path: a trailing "/" or "/." would make a path lead
// through a symbolic link to whatever it points to.
uint8_t tarn_delete(const char *path, bool recursive) {
    std::string name;
    const tarn::UniqueFd parentFd(open_parent(without_trailing_self(path).c_str(), &name));
    // Not the root, nor a directory by a name that is not its own.
    if (name.empty() || IsDotOrDotDot(name.c_str())) return kDeleteFailed;
    if (!parentFd) return kDeleteFailed;
    struct stat st;
    if (fstatat(parentFd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return kDeleteFailed;
    if (!S_ISDIR(st.st_mode)) {
        // Not opened: a link goes as a link, a pipe or device untouched.  A
        // name made a directory meanwhile fails (EISDIR).
        return unlinkat(parentFd.get(), name.c_str(), 0) == 0 ? kDeleted : kDeleteFailed;
    }

    tarn::UniqueFd fd(open_directory_at(parentFd.get(), name.c_str()));
    struct stat opened;
    if (!fd || fstat(fd.get(), &opened) != 0) return kDeleteFailed;
    if (!recursive) {
        const int entries = count_entries(fd.get(), 3);
        if (entries < 0 || entries >= 3) return kDeleteFailed;
    }
    const uint8_t content = tarn_delete_dir_content(fd.get());
    fd.reset();
    if (content != kDeleted) return content;
    // Only the directory just emptied: a name swapped meanwhile for another
    // directory is left alone (a link could not be removed as a directory).
    if (!still_named(parentFd.get(), name.c_str(), opened)) return kDeleteFailed;
    return unlinkat(parentFd.get(), name.c_str(), AT_REMOVEDIR) == 0 ? kDeleted : kDeleteFailed;
}

Reply handle_delete(const Fields &f) {
    return status_reply(tarn_delete(f.str(0), f.num(1) != 0));
}

}  // namespace tarn::daemon
