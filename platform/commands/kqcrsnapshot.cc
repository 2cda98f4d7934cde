// kqcrsnapshot: takes a snapshot of the whole file system, shown as the
// directory .snapshots/<name> at its mount point.  Directories are copied;
// every other file is hard-linked, so it keeps its inode number.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <string>

#include "admin.h"
#include "fileset_store.h"
#include "tree_ops.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device snapshotName");
    const std::string name = admin::NameArgument(argc, argv);
    admin::CheckName(name, "snapshot");
    admin::StateChange change(argv[1]);
    const platform::MountEntry &mount = change.mount;
    platform::FsState &state = change.state;
    if (state.FindSnapshot(name)) admin::Fail("Snapshot " + name + " already exists.");

    const std::string dir = platform::SnapshotDir(mount, name);
    UniqueFd snapshots = admin::OpenSnapshotsDir(mount, true);
    bool made = false;
    const int rc = admin::CopyTreeLinked(mount.mountPoint, snapshots.get(), name,
                                         platform::kSnapshotsName, &made);
    if (rc < 0) {
        // Only a copy begun here is taken away again.
        if (made) admin::RemoveTree(snapshots.get(), name);
        admin::Fail("cannot copy the file system into " + dir + ": " + strerror(-rc));
    }
    platform::Snapshot snap;
    snap.id = state.nextSnapshotId++;
    snap.name = name;
    snap.created = time(nullptr);
    for (const platform::Fileset &f : state.filesets)
        if (f.id != 0 && f.status == platform::FilesetStatus::kLinked)
            snap.filesets.push_back({f.id, f.junction});
    state.snapshots.push_back(snap);
    change.Save();
    printf("Snapshot %s created with id %llu.\n", name.c_str(),
           static_cast<unsigned long long>(snap.id));
    return 0;
}
