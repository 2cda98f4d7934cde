// kqlssnapshot: lists the snapshots of a file system, one line each that
// begins with its name and id.  The header line comes first: nothing before
// it holds names (a device called "Directory1" must not be taken for it).
#include <stdio.h>

#include <string>

#include "admin.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device");
    if (argc != 2 || argv[1][0] == '-') admin::Usage();
    platform::MountEntry mount = admin::FindFs(argv[1]);
    platform::FsState state = admin::Load(mount);
    if (state.snapshots.empty()) {
        printf("No snapshots.\n");
        return 0;
    }
    printf("%-30s %-8s %-8s %s\n", "Directory", "SnapId", "Status", "Created");
    for (const platform::Snapshot &s : state.snapshots)
        printf("%-30s %-8llu %-8s %s\n", s.name.c_str(), static_cast<unsigned long long>(s.id),
               "Valid", admin::FormatTime(s.created).c_str());
    return 0;
}
