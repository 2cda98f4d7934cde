// kqlssnapshot: lists the snapshots of a file system, one line each that
// begins with its name and id.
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
        printf("No snapshots in file system %s\n", argv[1]);
        return 0;
    }
    printf("Snapshots in file system %s:\n", argv[1]);
    printf("%-30s %-8s %-8s %s\n", "Directory", "SnapId", "Status", "Created");
    for (const platform::Snapshot &s : state.snapshots)
        printf("%-30s %-8llu %-8s %s\n", s.name.c_str(), static_cast<unsigned long long>(s.id),
               "Valid", admin::FormatTime(s.created).c_str());
    return 0;
}
