// kqdelsnapshot: deletes a snapshot of the file system.  Filesets deleted
// earlier that no remaining snapshot holds are forgotten with it.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "admin.h"
#include "fileset_store.h"
#include "tree_ops.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device snapshotName");
    const std::string name = admin::NameArgument(argc, argv);
    admin::StateChange change(argv[1]);
    const platform::MountEntry &mount = change.mount;
    platform::FsState &state = change.state;
    if (!state.FindSnapshot(name)) admin::Fail("Snapshot " + name + " not found.");
    UniqueFd snapshots = admin::OpenSnapshotsDir(mount, false);
    if (const int rc = admin::RemoveTree(snapshots.get(), name); rc < 0)
        admin::Fail("cannot remove " + platform::SnapshotDir(mount, name) + ": " + strerror(-rc));

    auto &snaps = state.snapshots;
    snaps.erase(std::remove_if(snaps.begin(), snaps.end(),
                               [&](const platform::Snapshot &s) { return s.name == name; }),
                snaps.end());
    auto held = [&](const platform::Fileset &f) {
        for (const platform::Snapshot &s : snaps)
            for (const platform::SnapshotFileset &sf : s.filesets)
                if (sf.filesetId == f.id) return true;
        return false;
    };
    auto &fsets = state.filesets;
    fsets.erase(std::remove_if(fsets.begin(), fsets.end(),
                               [&](const platform::Fileset &f) {
                                   return f.status == platform::FilesetStatus::kDeleted && !held(f);
                               }),
                fsets.end());
    change.Save();
    printf("Snapshot %s deleted.\n", name.c_str());
    return 0;
}
