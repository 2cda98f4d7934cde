#include "tree_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "tarn/unique_fd.h"

namespace tarn::admin {
namespace {

using tarn::UniqueFd;

struct DirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

// The names in the directory open on `fd` (without "." and "..").
bool ListNames(int fd, std::vector<std::string>* names) {
    int copy = dup(fd);
    if (copy < 0) return false;
    std::unique_ptr<DIR, DirCloser> dir(fdopendir(copy));
    if (!dir) {
        close(copy);
        return false;
    }
    while (struct dirent* e = readdir(dir.get()))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names->push_back(e->d_name);
    return true;
}

UniqueFd OpenDirAt(int parent, const char* name) {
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

bool CopyDir(int from, int to, const std::string& skip) {
    std::vector<std::string> names;
    if (!ListNames(from, &names)) return false;
    for (const std::string& name : names) {
        if (name == skip) continue;
        struct stat st;
        if (fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
        if (!S_ISDIR(st.st_mode)) {
            if (linkat(from, name.c_str(), to, name.c_str(), 0) != 0) return false;
            continue;
        }
        UniqueFd sub = OpenDirAt(from, name.c_str());
        if (!sub.valid() || mkdirat(to, name.c_str(), 0700) != 0) return false;
        UniqueFd copy = OpenDirAt(to, name.c_str());
        if (!copy.valid() || !CopyDir(sub.get(), copy.get(), "")) return false;
        CopyAttributes(sub.get(), copy.get());
    }
    return true;
}

bool RemoveBelow(int dir) {
    std::vector<std::string> names;
    if (!ListNames(dir, &names)) return false;
    for (const std::string& name : names) {
        if (unlinkat(dir, name.c_str(), 0) == 0) continue;
        if (errno != EISDIR) return false;
        UniqueFd sub = OpenDirAt(dir, name.c_str());
        if (!sub.valid() || !RemoveBelow(sub.get()) || unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return false;
    }
    return true;
}

}  // namespace

bool CopyTreeLinked(const std::string& from, const std::string& to, const std::string& skip) {
    UniqueFd src(open(from.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!src.valid() || mkdir(to.c_str(), 0700) != 0) return false;
    UniqueFd dst(open(to.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dst.valid() || !CopyDir(src.get(), dst.get(), skip)) return false;
    CopyAttributes(src.get(), dst.get());
    return true;
}

bool RemoveTree(const std::string& path) {
    UniqueFd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return errno == ENOENT;
    if (!RemoveBelow(dir.get())) return false;
    return rmdir(path.c_str()) == 0;
}

}  // namespace tarn::admin
