// kqunlinkfileset: takes a linked fileset out of the file system's tree; its
// files are kept until it is linked again or deleted.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "admin.h"
#include "fileset_store.h"

using namespace tarn;

int main(int argc, char** argv) {
    admin::Begin(argv[0], "device filesetName");
    if (argc != 3 || argv[1][0] == '-') admin::Usage();
    platform::MountEntry mount = admin::FindFs(argv[1]);
    platform::StateLock lock;
    admin::Lock(&lock, mount);
    platform::FsState state = admin::Load(mount);
    platform::Fileset& f = admin::FindChangeableFileset(state, argv[2]);
    if (f.status != platform::FilesetStatus::kLinked) admin::Fail("Fileset " + f.name + " is not linked.");
    const std::string junction = platform::JoinPath(mount.mountPoint, f.junction);
    const std::string store = admin::PrepareUnlinkedDir(mount, f.id);
    if (renameat2(AT_FDCWD, junction.c_str(), AT_FDCWD, store.c_str(), RENAME_NOREPLACE) != 0)
        admin::Fail("cannot unlink " + junction + ": " + strerror(errno));
    f.junction.clear();
    f.status = platform::FilesetStatus::kUnlinked;
    admin::Save(mount, state);
    printf("Fileset %s unlinked.\n", f.name.c_str());
    return 0;
}
