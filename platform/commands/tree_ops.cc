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

// The names in the directory open on `fd` (without "." and "..").
bool ListNames(int fd, std::vector<std::string> *names) {
    int copy = dup(fd);
    if (copy < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(copy));
    if (!dir) {
        close(copy);
        return false;
    }
    while (struct dirent *e = readdir(dir.get()))
        if (!tarn::IsDotOrDotDot(e->d_name)) names->push_back(e->d_name);
    return true;
}

UniqueFd OpenDirAt(int parent, const char *name) {
    return UniqueFd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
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
    // tree's entries, leaving out `skip`.  False with errno.
    bool Push(std::vector<UniqueFd> dirs, const std::string &skip = "") {
        Level level;
        level.ids.resize(dirs.size());
        for (size_t i = 0; i < dirs.size(); ++i)
            if (!dirs[i].valid() || fstat(dirs[i].get(), &level.ids[i]) != 0) return false;
        if (!ListNames(dirs[0].get(), &level.names)) return false;
        std::vector<std::string> &names = level.names;
        if (!skip.empty()) names.erase(std::remove(names.begin(), names.end(), skip), names.end());
        level.dirs = std::move(dirs);
        levels_.push_back(std::move(level));
        if (levels_.size() > kOpenLevels)
            for (UniqueFd &fd : levels_[levels_.size() - 1 - kOpenLevels].dirs) fd.reset();
        return true;
    }

    // Returns to the level above, reopening it if it was closed.  False with
    // errno (ESTALE: a directory on the way was moved or replaced).
    bool Pop() {
        Level done = std::move(levels_.back());
        levels_.pop_back();
        if (levels_.empty()) return true;
        Level &up = levels_.back();
        for (size_t i = 0; i < up.dirs.size(); ++i) {
            if (up.dirs[i].valid()) continue;
            UniqueFd parent(openat(done.dirs[i].get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat st;
            if (!parent.valid() || fstat(parent.get(), &st) != 0) return false;
            if (st.st_dev != up.ids[i].st_dev || st.st_ino != up.ids[i].st_ino) {
                errno = ESTALE;
                return false;
            }
            up.dirs[i] = std::move(parent);
        }
        return true;
    }

    bool empty() const { return levels_.empty(); }
    Level &top() { return levels_.back(); }

  private:
    std::vector<Level> levels_;
};

}  // namespace

bool CopyTreeLinked(const std::string &from, int toParent, const std::string &toName,
                    const std::string &skip, bool *made) {
    *made = false;
    std::vector<UniqueFd> top;
    top.emplace_back(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!top[0].valid() || mkdirat(toParent, toName.c_str(), 0700) != 0) return false;
    *made = true;
    top.push_back(OpenDirAt(toParent, toName.c_str()));
    DirStack stack;
    if (!stack.Push(std::move(top), skip)) return false;
    while (!stack.empty()) {
        DirStack::Level &level = stack.top();
        const int src = level.dirs[0].get(), dst = level.dirs[1].get();
        if (level.next == level.names.size()) {
            // Last, so that making the entries does not change the times.
            CopyAttributes(src, dst);
            if (!stack.Pop()) return false;
            continue;
        }
        const char *name = level.names[level.next++].c_str();
        struct stat st;
        if (fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            if (linkat(src, name, dst, name, 0) != 0) return false;
            continue;
        }
        std::vector<UniqueFd> sub;
        sub.push_back(OpenDirAt(src, name));
        if (!sub[0].valid() || mkdirat(dst, name, 0700) != 0) return false;
        sub.push_back(OpenDirAt(dst, name));
        if (!stack.Push(std::move(sub))) return false;
    }
    return true;
}

bool RemoveTree(int parent, const std::string &name) {
    std::vector<UniqueFd> top;
    top.push_back(OpenDirAt(parent, name.c_str()));
    if (!top[0].valid()) return errno == ENOENT;
    DirStack stack;
    if (!stack.Push(std::move(top))) return false;
    for (;;) {
        DirStack::Level &level = stack.top();
        if (level.next == level.names.size()) {
            if (!stack.Pop()) return false;
            if (stack.empty()) break;
            // The directory just emptied, named in the level now on top.
            DirStack::Level &up = stack.top();
            if (unlinkat(up.dirs[0].get(), up.names[up.next - 1].c_str(), AT_REMOVEDIR) != 0)
                return false;
            continue;
        }
        const char *entry = level.names[level.next++].c_str();
        if (unlinkat(level.dirs[0].get(), entry, 0) == 0) continue;
        if (errno != EISDIR) return false;
        std::vector<UniqueFd> sub;
        sub.push_back(OpenDirAt(level.dirs[0].get(), entry));
        if (!stack.Push(std::move(sub))) return false;
    }
    return unlinkat(parent, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace tarn::admin
