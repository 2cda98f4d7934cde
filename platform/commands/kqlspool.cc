// kqlspool: lists the storage pools of a file system: a table, or with -L
// one block of "keyword = value" lines per pool.  The table's header line
// comes first: nothing before it holds names.
#include <stdio.h>
#include <string.h>

#include <string>

#include "admin.h"

using namespace tarn;

namespace {

void PrintLong(const platform::Pool &p) {
    printf("Pool:\n");
    printf("  name                   = %s\n", p.name.c_str());
    printf("  poolID                 = %u\n", p.id);
    printf("  blockSize              = %d\n", p.blockSize);
    printf("  usage                  = %s\n", admin::PoolUsageWord(p.usage));
    printf("  replication            = %d\n", p.replication);
    printf("  allowWriteAffinity     = %s\n", p.allowWriteAffinity ? "yes" : "no");
    printf("  writeAffinityDepth     = %d\n", p.writeAffinityDepth);
    printf("  blockGroupFactor       = %d\n", p.blockGroupFactor);
    printf("\n");
}

}  // namespace

int main(int argc, char **argv) {
    admin::Begin(argv[0], "device [all | poolName] [-L]");
    if (argc < 2 || argc > 4 || argv[1][0] == '-') admin::Usage();
    std::string which = "all";
    bool longForm = false;
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "-L") == 0)
            longForm = true;
        else if (argv[i][0] == '-' || which != "all" || i == 3)
            admin::Usage();
        else
            which = argv[i];
    }
    platform::MountEntry mount = admin::FindFs(argv[1]);
    platform::FsState state = admin::Load(mount);
    if (which != "all" && !state.FindPool(which))
        admin::Fail("Storage pool " + which + " not found.");
    if (!longForm) {
        printf("%-20s %10s %12s %-16s %11s %16s %13s\n", "Name", "Id", "BlockSize", "Usage",
               "Replication", "BlockGroupFactor", "WriteAffinity");
    }
    for (const platform::Pool &p : state.pools) {
        if (which != "all" && p.name != which) continue;
        if (longForm)
            PrintLong(p);
        else
            printf("%-20s %10u %12d %-16s %11d %16d %13s\n", p.name.c_str(), p.id, p.blockSize,
                   admin::PoolUsageWord(p.usage), p.replication, p.blockGroupFactor,
                   p.allowWriteAffinity ? "yes" : "no");
    }
    return 0;
}
