#include "tree_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "tarn/dot_names.h"
#include "tarn/unique_fd.h"

namespace tarn::admin {
namespace {

using tarn::UniqueFd;

struct DirCloser {
    void operator()(DIR *d) const { closedir(d); }
};

// The names in the directory open on `fd` (without "." and ".."); 0 or
// -errno.
int ListNames(int fd, std::vector<std::string> *names) {
    UniqueFd copy(dup(fd));
    if (!copy.valid()) return -errno;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(copy.get()));
    if (!dir) return -errno;
    copy.release();  // the stream closes it now
    while (struct dirent *e = readdir(dir.get()))
        if (!tarn::IsDotOrDotDot(e->d_name)) names->push_back(e->d_name);
    return 0;
}

// Opens the directory `name` of `parent` for reading, a symbolic link there
// refused unless `flags` leaves out O_NOFOLLOW, and adds it to `dirs`; 0 or
// -errno.
int AddDirAt(int parent, const char *name, std::vector<UniqueFd> *dirs, int flags = O_NOFOLLOW) {
    const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
    if (fd < 0) return -errno;
    dirs->emplace_back(fd);
    return 0;
}

void CopyAttributes(int from, int to) {
    struct stat st;
    if (fstat(from, &st) != 0) return;
    if (fchown(to, st.st_uid, st.st_gid) != 0) {
        // Ownership is kept where the caller may give it; the copy still stands.
    }
    fchmod(to, st.st_mode & 07777);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(to, times);
}

// The directories from the top of a walk down to the one being worked on,
// each level holding the same directory in one or more parallel trees (the
// original and its copy) and the names still to visit in it.  Only the
// deepest kOpenLevels levels keep their directories open, so a tree of any
// depth costs a bounded number of descriptors.  A level above them is
// reopened through ".." of the level below when the walk comes back to it,
// and must still be the directory it was (device and inode), so a tree
// changed under the walk stops it instead of leading it elsewhere.
class DirStack {
  public:
    static constexpr size_t kOpenLevels = 16;

    struct Level {
        std::vector<UniqueFd> dirs;  // one per tree; closed while far above the deepest level
        std::vector<struct stat> ids;
        std::vector<std::string> names;
        size_t next = 0;
    };

    // Descends into `dirs` (one open directory per tree) and lists the first
    // tree's entries, leaving out `skip`.  0 or -errno.
    int Push(std::vector<UniqueFd> dirs, const std::string &skip = "") {
        Level level;
        level.ids.resize(dirs.size());
        for (size_t i = 0; i < dirs.size(); ++i)
            if (fstat(dirs[i].get(), &level.ids[i]) != 0) return -errno;
        const int rc = ListNames(dirs[0].get(), &level.names);
        if (rc < 0) return rc;
        std::vector<std::string> &names = level.names;
        if (!skip.empty()) names.erase(std::remove(names.begin(), names.end(), skip), names.end());
        level.dirs = std::move(dirs);
        levels_.push_back(std::move(level));
        if (levels_.size() > kOpenLevels)
            for (UniqueFd &fd : levels_[levels_.size() - 1 - kOpenLevels].dirs) fd.reset();
        return 0;
    }

    // Returns to the level above, reopening it if it was closed.  0 or
    // -errno (-ESTALE: a directory on the way was moved or replaced).
    int Pop() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty()) return 0;
        Level &up = levels_.back();
        for (size_t i = 0; i < up.dirs.size(); ++i) {
            if (up.dirs[i].valid()) continue;
            UniqueFd parent(openat(done.dirs[i].get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st;
            if (!parent.valid() || fstat(parent.get(), &st) != 0) return -errno;
            if (st.st_dev != up.ids[i].st_dev || st.st_ino != up.ids[i].st_ino) return -ESTALE;
            up.dirs[i] = std::move(parent);
        }
        return 0;
    }

    bool empty() const { return levels_.empty(); }
    Level &top() { return levels_.back(); }

  private:
    std::vector<Level> levels_;
};

}  // namespace

int CopyTreeLinked(const std::string &from, int toParent, const std::string &toName,
                   const std::string &skip, bool *made) {
    *made = false;
    std::vector<UniqueFd> top;
    int rc = AddDirAt(AT_FDCWD, from.c_str(), &top, 0);
    if (rc < 0) return rc;
    if (mkdirat(toParent, toName.c_str(), 0700) != 0) return -errno;
    *made = true;
    rc = AddDirAt(toParent, toName.c_str(), &top);
    if (rc < 0) return rc;
    DirStack stack;
    rc = stack.Push(std::move(top), skip);
    while (rc == 0 && !stack.empty()) {
        DirStack::Level &level = stack.top();
        const int src = level.dirs[0].get(), dst = level.dirs[1].get();
        if (level.next == level.names.size()) {
            // Last, so that making the entries does not change the times.
            CopyAttributes(src, dst);
            rc = stack.Pop();
            continue;
        }
        const char *name = level.names[level.next++].c_str();
        struct stat st;
        if (fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
        if (!S_ISDIR(st.st_mode)) {
            if (linkat(src, name, dst, name, 0) != 0) return -errno;
            continue;
        }
        std::vector<UniqueFd> sub;
        rc = AddDirAt(src, name, &sub);
        if (rc < 0) return rc;
        if (mkdirat(dst, name, 0700) != 0) return -errno;
        rc = AddDirAt(dst, name, &sub);
        if (rc == 0) rc = stack.Push(std::move(sub));
    }
    return rc;
}

int RemoveTree(int parent, const std::string &name) {
    std::vector<UniqueFd> top;
    int rc = AddDirAt(parent, name.c_str(), &top);
    if (rc < 0) return rc == -ENOENT ? 0 : rc;
    DirStack stack;
    rc = stack.Push(std::move(top));
    if (rc < 0) return rc;
    for (;;) {
        DirStack::Level &level = stack.top();
        if (level.next == level.names.size()) {
            rc = stack.Pop();
            if (rc < 0) return rc;
            if (stack.empty()) break;
            // The directory just emptied, named in the level now on top.
            DirStack::Level &up = stack.top();
            if (unlinkat(up.dirs[0].get(), up.names[up.next - 1].c_str(), AT_REMOVEDIR) != 0)
                return -errno;
            continue;
        }
        const char *entry = level.names[level.next++].c_str();
        if (unlinkat(level.dirs[0].get(), entry, 0) == 0) continue;
        if (errno != EISDIR) return -errno;
        std::vector<UniqueFd> sub;
        rc = AddDirAt(level.dirs[0].get(), entry, &sub);
        if (rc == 0) rc = stack.Push(std::move(sub));
        if (rc < 0) return rc;
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : -errno;
}

}  // namespace tarn::admin
