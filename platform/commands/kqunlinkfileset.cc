// kqunlinkfileset: takes a linked fileset out of the file system's tree; its
// files are kept until it is linked again or deleted.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include "admin.h"
#include "fileset_store.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device filesetName");
    const std::string name = admin::NameArgument(argc, argv);
    admin::StateChange change(argv[1]);
    const platform::MountEntry &mount = change.mount;
    platform::FsState &state = change.state;
    platform::Fileset &f = admin::FindChangeableFileset(state, name);
    if (f.status != platform::FilesetStatus::kLinked)
        admin::Fail("Fileset " + f.name + " is not linked.");
    const std::string junction = platform::JoinPath(mount.mountPoint, f.junction);
    UniqueFd store = admin::OpenUnlinkedDir(mount, true);
    if (renameat2(AT_FDCWD, junction.c_str(), store.get(), admin::UnlinkedName(f.id).c_str(),
                  RENAME_NOREPLACE) != 0)
        admin::Fail("cannot unlink " + junction + ": " + strerror(errno));
    f.junction.clear();
    f.status = platform::FilesetStatus::kUnlinked;
    change.Save();
    printf("Fileset %s unlinked.\n", f.name.c_str());
    return 0;
}
