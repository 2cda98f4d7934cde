// kqlsfileset: lists the filesets of a file system, with their status and
// junction, or with -L their ids and root inode numbers.  A deleted fileset
// that a snapshot still holds is shown as "(name)".  The header line comes
// first: nothing before it holds names (a device called "Status0" must not be
// taken for it).
#include <stdio.h>
#include <string.h>

#include <string>

#include "admin.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device [-L]");
    const bool longForm = argc == 3 && strcmp(argv[2], "-L") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !longForm) || argv[1][0] == '-') admin::Usage();
    platform::MountEntry mount = admin::FindFs(argv[1]);
    platform::FsState state = admin::Load(mount);
    if (longForm)
        printf("%-30s %-8s %-12s %-8s %s\n", "Name", "Id", "RootInode", "ParentId", "Created");
    else
        printf("%-30s %-10s %s\n", "Name", "Status", "Path");
    for (const platform::Fileset &f : state.filesets) {
        const bool deleted = f.status == platform::FilesetStatus::kDeleted;
        const std::string name = deleted ? "(" + f.name + ")" : f.name;
        if (longForm) {
            const std::string root = deleted ? "--" : std::to_string(f.rootInode);
            const std::string parent = f.id == 0 ? "--" : "0";
            printf("%-30s %-8d %-12s %-8s %s\n", name.c_str(), f.id, root.c_str(), parent.c_str(),
                   admin::FormatTime(f.created).c_str());
        } else {
            const std::string path = f.status == platform::FilesetStatus::kLinked
                                         ? platform::JoinPath(mount.mountPoint, f.junction)
                                         : "--";
            printf("%-30s %-10s %s\n", name.c_str(), platform::StatusWord(f.status), path.c_str());
        }
    }
    return 0;
}
