// kqdelfileset: deletes an unlinked fileset.  While a snapshot still holds
// it, the fileset stays listed as deleted.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "admin.h"
#include "fileset_store.h"
#include "tree_ops.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device filesetName");
    const std::string name = admin::NameArgument(argc, argv);
    admin::StateChange change(argv[1]);
    const platform::MountEntry &mount = change.mount;
    platform::FsState &state = change.state;
    platform::Fileset &f = admin::FindChangeableFileset(state, name);
    if (f.status != platform::FilesetStatus::kUnlinked)
        admin::Fail("Fileset " + f.name + " must be unlinked before it is deleted.");
    const std::string shown = platform::UnlinkedFilesetDir(mount, f.id);
    UniqueFd store = admin::OpenUnlinkedDir(mount, false);
    if (const int rc = admin::RemoveTree(store.get(), admin::UnlinkedName(f.id)); rc < 0)
        admin::Fail("cannot remove " + shown + ": " + strerror(-rc));
    const int32_t id = f.id;
    bool held = false;
    for (const platform::Snapshot &s : state.snapshots)
        for (const platform::SnapshotFileset &sf : s.filesets) held = held || sf.filesetId == id;
    if (held) {
        f.status = platform::FilesetStatus::kDeleted;
    } else {
        auto &v = state.filesets;
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const platform::Fileset &x) { return x.id == id; }),
                v.end());
    }
    change.Save();
    printf("Fileset %s deleted.\n", name.c_str());
    return 0;
}
