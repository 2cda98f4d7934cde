#include "mount_table.h"

#include <errno.h>
#include <mntent.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <climits>

#include <memory>

#include "tarn/fixed_paths.h"

namespace tarn::platform {
namespace {

struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
struct MntCloser {
    void operator()(FILE *f) const { endmntent(f); }
};

std::string StripDev(const std::string &name) {
    return name.compare(0, 5, "/dev/") == 0 ? name.substr(5) : name;
}

// Undoes the octal escapes (\040 for a blank) of /proc/self/mountinfo.
std::string Unescape(const char *s) {
    std::string out;
    for (; *s; ++s) {
        if (s[0] == '\\' && s[1] >= '0' && s[1] <= '3' && s[2] >= '0' && s[2] <= '7' &&
            s[3] >= '0' && s[3] <= '7') {
            out += static_cast<char>((s[1] - '0') * 64 + (s[2] - '0') * 8 + (s[3] - '0'));
            s += 3;
        } else {
            out += *s;
        }
    }
    return out;
}

}  // namespace

int ReadTarnMounts(std::vector<MountEntry> *out) {
    out->clear();
    std::unique_ptr<FILE, MntCloser> table(setmntent(paths::kMountTable, "r"));
    if (!table) return -errno;
    struct mntent entry;
    char buf[4096];
    while (getmntent_r(table.get(), &entry, buf, sizeof buf)) {
        if (strcmp(entry.mnt_type, paths::kFsType) != 0) continue;
        MountEntry m{entry.mnt_fsname, entry.mnt_dir};
        std::string canonical;
        if (CanonicalPath(m.mountPoint, &canonical) == 0) m.mountPoint = canonical;
        out->push_back(std::move(m));
    }
    return 0;
}

const MountEntry *FindMountByDevice(const std::vector<MountEntry> &mounts,
                                    const std::string &name) {
    for (const MountEntry &m : mounts)
        if (m.device == name) return &m;
    for (const MountEntry &m : mounts)
        if (StripDev(m.device) == StripDev(name)) return &m;
    return nullptr;
}

const MountEntry *FindMountHolding(const std::vector<MountEntry> &mounts, const std::string &path) {
    const MountEntry *best = nullptr;
    for (const MountEntry &m : mounts)
        if (PathIsWithin(path, m.mountPoint) &&
            (!best || m.mountPoint.size() >= best->mountPoint.size()))
            best = &m;
    return best;
}

bool PathIsWithin(const std::string &path, const std::string &root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    if (path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == '/';
}

std::string RelativeTo(const std::string &path, const std::string &root) {
    if (path.size() <= root.size()) return "";
    return path.substr(root == "/" ? 1 : root.size() + 1);
}

std::string JoinPath(const std::string &dir, const std::string &rel) {
    if (rel.empty()) return dir;
    if (dir.empty()) return rel;
    if (!dir.empty() && dir.back() == '/') return dir + rel;
    return dir + "/" + rel;
}

int CanonicalPath(const std::string &path, std::string *out) {
    std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
    if (!resolved) return -errno;
    *out = resolved.get();
    return 0;
}

bool FdPath(int fd, std::string *path) {
    char link[64], buf[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, buf, sizeof buf);
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof buf)) return false;
    path->assign(buf, static_cast<size_t>(n));
    return true;
}

// Calls `visit` with the id and mount point of every mount of this process's
// mount namespace, in the kernel's order.  0, or -errno when the table cannot
// be read.
template <typename Visit>
int ForEachMount(Visit visit) {
    std::unique_ptr<FILE, FileCloser> info(fopen("/proc/self/mountinfo", "re"));
    if (!info) return -errno;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, info.get()) > 0) {
        // id parent major:minor root mount-point ...
        unsigned long long id;
        char point[4096];
        if (sscanf(line, "%llu %*s %*s %*s %4095s", &id, point) != 2) continue;
        visit(static_cast<uint64_t>(id), Unescape(point));
    }
    free(line);
    return 0;
}

int LocalMountPointOf(const std::string &path, std::string *mountPoint) {
    std::string best;
    const int rc = ForEachMount([&](uint64_t, const std::string &mp) {
        if (PathIsWithin(path, mp) && mp.size() >= best.size()) best = mp;
    });
    if (rc < 0) return rc;
    if (best.empty()) best = "/";
    *mountPoint = best;
    return 0;
}

int MountPointOfId(uint64_t mountId, std::string *mountPoint) {
    bool found = false;
    const int rc = ForEachMount([&](uint64_t id, const std::string &mp) {
        if (id == mountId) {
            *mountPoint = mp;
            found = true;
        }
    });
    if (rc < 0) return rc;
    return found ? 0 : -ENOENT;
}

}  // namespace tarn::platform
