// kqlinkfileset: links an unlinked fileset into the file system at a new
// junction directory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "admin.h"
#include "fileset_store.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device filesetName -J junctionPath");
    if (argc != 5 || argv[1][0] == '-' || strcmp(argv[3], "-J") != 0) admin::Usage();
    admin::StateChange change(argv[1]);
    const platform::MountEntry &mount = change.mount;
    platform::Fileset &f = admin::FindChangeableFileset(change.state, argv[2]);
    if (f.status != platform::FilesetStatus::kUnlinked)
        admin::Fail("Fileset " + f.name + " is already linked.");

    // The junction is a new name in an existing directory of the active file system.
    std::string junction = argv[4];
    while (junction.size() > 1 && junction.back() == '/') junction.pop_back();
    const size_t slash = junction.rfind('/');
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : junction.substr(0, slash);
    const std::string base = slash == std::string::npos ? junction : junction.substr(slash + 1);
    std::string canonicalParent;
    if (const int rc = platform::CanonicalPath(parent, &canonicalParent); rc < 0)
        admin::Fail(parent + ": " + strerror(-rc));
    if (base.empty() || base == "." || base == ".." ||
        !platform::PathIsWithin(canonicalParent, mount.mountPoint) ||
        platform::PathIsWithin(canonicalParent, platform::SnapshotsDir(mount)) ||
        (canonicalParent == mount.mountPoint && base == platform::kSnapshotsName))
        admin::Fail("the junction " + junction + " is not a new path inside file system " +
                    mount.device);
    const std::string target = platform::JoinPath(canonicalParent, base);
    UniqueFd store = admin::OpenUnlinkedDir(mount, false);
    if (renameat2(store.get(), admin::UnlinkedName(f.id).c_str(), AT_FDCWD, target.c_str(),
                  RENAME_NOREPLACE) != 0)
        admin::Fail("cannot link at " + target + ": " +
                    strerror(errno == ENOTEMPTY ? EEXIST : errno));
    f.junction = platform::RelativeTo(target, mount.mountPoint);
    f.status = platform::FilesetStatus::kLinked;
    change.Save();
    printf("Fileset %s linked at %s\n", f.name.c_str(), target.c_str());
    return 0;
}
