// kqlsfs: lists the attributes of a file system, one line per option asked
// for (all when none is): the option, its value, a description.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "admin.h"

using namespace tarn;

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device [-B] [-r] [-R] [-T] [-V]");
    if (argc < 2 || argv[1][0] == '-') admin::Usage();
    const std::string all[] = {"-B", "-r", "-R", "-T", "-V"};
    std::vector<std::string> asked(argv + 2, argv + argc);
    for (const std::string &a : asked)
        if (std::find(std::begin(all), std::end(all), a) == std::end(all)) admin::Usage();
    if (asked.empty()) asked.assign(std::begin(all), std::end(all));

    platform::MountEntry mount = admin::FindFs(argv[1]);
    platform::FsState state = admin::Load(mount);
    printf("flag                value                    description\n");
    printf("------------------- ------------------------ -----------------------------------\n");
    for (const std::string &a : asked) {
        std::string value, what;
        if (a == "-B") {
            value = std::to_string(state.pools[0].blockSize);
            what = "Block size";
        } else if (a == "-r") {
            value = std::to_string(state.dataReplicas);
            what = "Default number of data replicas";
        } else if (a == "-R") {
            value = std::to_string(state.maxDataReplicas);
            what = "Maximum number of data replicas";
        } else if (a == "-T") {
            value = mount.mountPoint;
            what = "Default mount point";
        } else {
            value = state.version;
            what = "File system version";
        }
        printf(" %-18s %-24s %s\n", a.c_str(), value.c_str(), what.c_str());
    }
    return 0;
}
