#include "fs_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>

#include <algorithm>
#include <list>
#include <map>
#include <utility>

#include "model_state.h"
#include "tarn/fixed_paths.h"

namespace tarn::platform {
namespace {

constexpr long kExt4Magic = 0xEF53;

// The most parent descriptors the records of listed directories keep: a
// quarter of the open-file limit, at most 4096.
int ParentBudget() {
    static const int budget = [] {
        struct rlimit limit;
        if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 64;
        return static_cast<int>(std::min<rlim_t>(4096, limit.rlim_cur / 4));
    }();
    return budget;
}

// What a change of the mount table or of the model state shows in stat().
struct Signature {
    ino_t ino = 0;
    off_t size = -1;
    struct timespec mtime = {0, 0};
    bool operator==(const Signature &o) const {
        return ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec;
    }
};

Signature SignatureOf(const char *path) {
    Signature sig;
    struct stat st;
    if (stat(path, &st) == 0) {
        sig.ino = st.st_ino;
        sig.size = st.st_size;
        sig.mtime = st.st_mtim;
    }
    return sig;
}

// A path asked for, and the root it led to while it was this file (while
// that root is cached or held by a handle).
struct PathEntry {
    dev_t dev;
    ino_t ino;
    std::weak_ptr<FsRoot> root;
};

// The most roots the cache keeps, each with its open root directory: an
// eighth of the open-file limit as it is now, at least 4, at most 1024.  A
// sweep asks for thousands of fileset snapshots one after another; a walk
// for one.
size_t RootBudget() {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
    return static_cast<size_t>(std::clamp<rlim_t>(limit.rlim_cur / 8, 4, 1024));
}

// The roots made, the most recently used first, at most RootBudget() of
// them.  A root pushed out stays open while handles hold it.
class RootCache {
  public:
    using Key = std::pair<std::string, uint64_t>;

    std::shared_ptr<FsRoot> Find(const Key &key) {
        auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        order_.splice(order_.begin(), order_, it->second);
        return it->second->second;
    }

    void Put(const Key &key, std::shared_ptr<FsRoot> root) {
        auto it = index_.find(key);
        if (it != index_.end()) {
            order_.erase(it->second);
            index_.erase(it);
        }
        order_.emplace_front(key, std::move(root));
        index_[key] = order_.begin();
        const size_t budget = RootBudget();
        while (order_.size() > budget) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }

    void Clear() {
        index_.clear();
        order_.clear();
    }

  private:
    std::list<std::pair<Key, std::shared_ptr<FsRoot>>> order_;
    std::map<Key, std::list<std::pair<Key, std::shared_ptr<FsRoot>>>::iterator> index_;
};

// The process-wide cache, guarded by one mutex: the tarn mounts, the roots
// made, and the roots of the paths asked for (a walker asks for the same
// path once per directory it reads).  It is dropped whenever the mount
// table or the model state directory changes.
struct Caches {
    std::mutex mu;
    Signature mtabSig, stateSig;
    bool mountsRead = false;
    std::vector<MountEntry> mounts;
    RootCache roots;
    std::unordered_map<std::string, PathEntry> paths;
    // Counts the times the cache was dropped, so that the answers threads
    // keep for themselves (RecentPath) are dropped with it.
    std::atomic<uint64_t> generation{1};

    // Brings the cache up to date; called with mu held.
    void Refresh() {
        Signature mtab = SignatureOf(paths::kMountTable);
        Signature state = SignatureOf(paths::kModelStateDir);
        if (mountsRead && mtab == mtabSig && state == stateSig) return;
        mtabSig = mtab;
        stateSig = state;
        if (ReadTarnMounts(&mounts) != 0) mounts.clear();
        mountsRead = true;
        roots.Clear();
        paths.clear();
        generation.fetch_add(1, std::memory_order_release);
    }
};

Caches &TheCaches() {
    // Never destroyed: threads that are still walking while the process
    // exits may call in after static destructors have run.
    static Caches &caches = *new Caches();
    return caches;
}

// The shared root for `rootPath`, made on first use; 0 or -errno.  Called
// with mu held.
int RootAt(Caches &c, const MountEntry *mount, const std::string &rootPath, uint64_t snapId,
           std::shared_ptr<FsRoot> *out) {
    auto key = std::make_pair(rootPath, snapId);
    struct stat st;
    if (stat(rootPath.c_str(), &st) != 0) return -errno;
    std::shared_ptr<FsRoot> cached = c.roots.Find(key);
    if (cached && cached->dev == st.st_dev && cached->rootIno == st.st_ino) {
        *out = std::move(cached);
        return 0;
    }
    auto root = std::make_shared<FsRoot>();
    root->rootPath = rootPath;
    root->snapId = snapId;
    root->hidesSnapshots = mount && rootPath == mount->mountPoint;
    root->rootFd.reset(open(rootPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root->rootFd.valid()) return -errno;
    if (fstat(root->rootFd.get(), &st) != 0) return -errno;
    root->dev = st.st_dev;
    root->rootIno = st.st_ino;
    struct statfs fs;
    root->byHandle = fstatfs(root->rootFd.get(), &fs) == 0 && fs.f_type == kExt4Magic;
    c.roots.Put(key, root);
    *out = std::move(root);
    return 0;
}

// How long a thread answers for a path it resolved without checking the
// path, the mount table and the model state again.
constexpr int64_t kRecheckAfterMs = 1000;

// A clock read in user space (the coarse clocks need no system call).
int64_t CoarseNowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The last path a thread resolved, with its answer.  Walkers ask for the
// same starting directory once per directory they read; the answer kept
// per thread spares them three stat calls and the cache's lock each time
// (bench/README.md has the figure).
struct RecentPath {
    std::string path;
    std::shared_ptr<FsRoot> root;
    uint64_t generation = 0;  // of the cache it was taken from
    int64_t checkedAt = 0;    // CoarseNowMs() before the check
};

thread_local RecentPath recentPath;

int ResolvePath(Caches &c, const std::string &canonical, std::shared_ptr<FsRoot> *root) {
    const MountEntry *mount = FindMountHolding(c.mounts, canonical);
    if (!mount) {
        std::string local;
        const int rc = LocalMountPointOf(canonical, &local);
        return rc < 0 ? rc : RootAt(c, nullptr, local, 0, root);
    }
    const std::string snapshots = SnapshotsDir(*mount);
    if (canonical != snapshots && PathIsWithin(canonical, snapshots)) {
        std::string rel = RelativeTo(canonical, snapshots);
        std::string name = rel.substr(0, rel.find('/'));
        std::shared_ptr<const FsState> state;
        const int rc = CachedState(*mount, &state);
        if (rc < 0) return rc;
        const Snapshot *snap = state->FindSnapshot(name);
        if (!snap) return -ENOENT;
        return RootAt(c, mount, SnapshotDir(*mount, name), snap->id, root);
    }
    return RootAt(c, mount, mount->mountPoint, 0, root);
}

}  // namespace

int RootForPath(const char *path, std::shared_ptr<FsRoot> *out) {
    if (!path || !*path) return path ? -ENOENT : -EINVAL;
    Caches &c = TheCaches();
    const int64_t now = CoarseNowMs();
    if (recentPath.root && now - recentPath.checkedAt < kRecheckAfterMs &&
        recentPath.generation == c.generation.load(std::memory_order_acquire) &&
        recentPath.path == path) {
        *out = recentPath.root;
        return 0;
    }
    struct stat st;
    if (stat(path, &st) != 0) return -errno;
    std::lock_guard<std::mutex> lock(c.mu);
    c.Refresh();
    std::shared_ptr<FsRoot> root;
    auto hit = c.paths.find(path);
    if (hit != c.paths.end() && hit->second.dev == st.st_dev && hit->second.ino == st.st_ino)
        root = hit->second.root.lock();
    if (!root) {
        std::string canonical;
        int rc = CanonicalPath(path, &canonical);
        if (rc == 0) rc = ResolvePath(c, canonical, &root);
        if (rc < 0) return rc;
        if (S_ISDIR(st.st_mode) && PathIsWithin(canonical, root->rootPath))
            root->RememberDir(st.st_ino, RelativeTo(canonical, root->rootPath));
        c.paths[path] = PathEntry{st.st_dev, st.st_ino, root};
    }
    recentPath.path = path;
    recentPath.root = root;
    recentPath.generation = c.generation.load(std::memory_order_relaxed);
    recentPath.checkedAt = now;
    *out = std::move(root);
    return 0;
}

int RootForNames(const char *fsName, const char *fsetName, const char *snapName,
                 std::shared_ptr<FsRoot> *out) {
    if (!fsName) return -EINVAL;
    Caches &c = TheCaches();
    std::lock_guard<std::mutex> lock(c.mu);
    c.Refresh();
    const MountEntry *mount = FindMountByDevice(c.mounts, fsName);
    if (!mount) return -ENODEV;
    std::shared_ptr<const FsState> state;
    const int rc = CachedState(*mount, &state);
    if (rc < 0) return rc;
    const bool inSnapshot = snapName && *snapName;
    const Snapshot *snap = inSnapshot ? state->FindSnapshot(snapName) : nullptr;
    if (inSnapshot && !snap) return -ENOENT;
    std::string root = inSnapshot ? SnapshotDir(*mount, snapName) : mount->mountPoint;
    if (fsetName) {
        const Fileset *fset = state->FindFileset(fsetName);
        if (!fset) return -ENOENT;
        if (fset->id != 0) {
            const std::string *junction = nullptr;
            if (snap) {
                for (const SnapshotFileset &f : snap->filesets)
                    if (f.filesetId == fset->id) junction = &f.junction;
            } else if (fset->status == FilesetStatus::kLinked) {
                junction = &fset->junction;
            }
            if (!junction) return -ENOENT;  // not linked (at the time of the snapshot)
            root = JoinPath(root, *junction);
        }
    }
    return RootAt(c, mount, root, snap ? snap->id : 0, out);
}

int TarnMountHolding(const std::string &canonicalPath, MountEntry *mount) {
    Caches &c = TheCaches();
    std::lock_guard<std::mutex> lock(c.mu);
    c.Refresh();
    const MountEntry *m = FindMountHolding(c.mounts, canonicalPath);
    if (!m) return -ENOTSUP;
    *mount = *m;
    return 0;
}

std::vector<MountEntry> TarnMounts() {
    Caches &c = TheCaches();
    std::lock_guard<std::mutex> lock(c.mu);
    c.Refresh();
    return c.mounts;
}

std::shared_ptr<SharedDir> FsRoot::Detach(ListedDir &dir) {
    if (dir.parent && --dir.parent->records == 0) --parents_;
    return std::move(dir.parent);
}

void FsRoot::RememberDir(uint64_t ino, std::string rel, std::shared_ptr<SharedDir> parent) {
    std::shared_ptr<SharedDir> dropped;  // closed, when last, after the lock
    std::lock_guard<std::mutex> lock(mu_);
    ListedDir &dir = dirs_[ino];
    dropped = Detach(dir);
    dir.rel = std::move(rel);
    if (parent && (parent->records > 0 || parents_ < ParentBudget())) {
        if (parent->records++ == 0) ++parents_;
        dir.parent = std::move(parent);
    }
}

bool FsRoot::TakeDir(uint64_t ino, ListedDir *out) {
    if (ino == rootIno) {
        *out = ListedDir();
        return true;
    }
    std::lock_guard<std::mutex> lock(mu_);
    auto it = dirs_.find(ino);
    if (it == dirs_.end()) return false;
    out->parent = Detach(it->second);  // the caller's reference keeps it open
    out->rel = std::move(it->second.rel);
    dirs_.erase(it);
    return true;
}

void FsRoot::DropParents() {
    std::vector<std::shared_ptr<SharedDir>> dropped;  // closed after the lock
    std::lock_guard<std::mutex> lock(mu_);
    for (auto &entry : dirs_) {
        if (entry.second.parent) dropped.push_back(Detach(entry.second));
    }
}

}  // namespace tarn::platform
