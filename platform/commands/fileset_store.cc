#include "fileset_store.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "admin.h"

namespace tarn::admin {

namespace {

constexpr char kUnlinkedName[] = ".unlinked";

// Opens directory `name` in `parent` (a path for messages in `shown`),
// making it first with `mode` when `create`.
UniqueFd OpenOwnDir(int parent, const char *name, const std::string &shown, bool create,
                    mode_t mode) {
    if (create && mkdirat(parent, name, mode) != 0 && errno != EEXIST)
        Fail("cannot make " + shown + ": " + strerror(errno));
    UniqueFd fd(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        const std::string why = strerror(errno);
        struct stat st;
        const bool link =
            fstatat(parent, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        Fail("cannot open " + shown + ": " + (link ? std::string("it is a symbolic link") : why));
    }
    return fd;
}

}  // namespace

UniqueFd OpenSnapshotsDir(const platform::MountEntry &mount, bool create) {
    UniqueFd root(open(mount.mountPoint.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) Fail("cannot open " + mount.mountPoint + ": " + strerror(errno));
    return OpenOwnDir(root.get(), platform::kSnapshotsName, platform::SnapshotsDir(mount), create,
                      0755);
}

UniqueFd OpenUnlinkedDir(const platform::MountEntry &mount, bool create) {
    UniqueFd snapshots = OpenSnapshotsDir(mount, create);
    return OpenOwnDir(snapshots.get(), kUnlinkedName,
                      platform::SnapshotsDir(mount) + "/" + kUnlinkedName, create, 0700);
}

std::string UnlinkedName(int32_t id) {
    return std::to_string(id);
}

platform::Fileset &FindChangeableFileset(platform::FsState &state, const std::string &name) {
    platform::Fileset *f = state.FindFileset(name);
    if (!f || f->status == platform::FilesetStatus::kDeleted)
        Fail("Fileset " + name + " not found.");
    if (f->id == 0) Fail("The root fileset cannot be changed.");
    return *f;
}

}  // namespace tarn::admin
