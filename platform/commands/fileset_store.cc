#include "fileset_store.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "admin.h"

namespace tarn::admin {

std::string PrepareUnlinkedDir(const platform::MountEntry &mount, int32_t id) {
    const std::string snapshots = platform::SnapshotsDir(mount);
    const std::string unlinked = snapshots + "/.unlinked";
    if ((mkdir(snapshots.c_str(), 0755) != 0 && errno != EEXIST) ||
        (mkdir(unlinked.c_str(), 0700) != 0 && errno != EEXIST))
        Fail("cannot make " + unlinked + ": " + strerror(errno));
    return platform::UnlinkedFilesetDir(mount, id);
}

platform::Fileset &FindChangeableFileset(platform::FsState &state, const std::string &name) {
    platform::Fileset *f = state.FindFileset(name);
    if (!f || f->status == platform::FilesetStatus::kDeleted)
        Fail("Fileset " + name + " not found.");
    if (f->id == 0) Fail("The root fileset cannot be changed.");
    return *f;
}

}  // namespace tarn::admin
