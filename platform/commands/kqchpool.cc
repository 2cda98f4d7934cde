// kqchpool: changes (or with --create adds) a storage pool of a file system.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "admin.h"
#include "tarn/libtarn.h"

using namespace tarn;

namespace {

// The first id of pools added after "system", as the file system numbers them.
constexpr uint32_t kFirstAddedPoolId = 65537;

uint32_t ParseUsage(const std::string &word) {
    uint32_t usage = 0;
    if (!admin::ParsePoolUsage(word, &usage)) admin::Usage();
    return usage;
}

}  // namespace

int main(int argc, char **argv) {
    admin::Begin(argv[0],
                 "device poolName [--create] [--block-size bytes] [--usage "
                 "dataAndMetadata|dataOnly|metadataOnly]\n"
                 "       [--replication n] [--block-group-factor n] [--write-affinity yes|no]\n"
                 "       [--write-affinity-depth n]");
    if (argc < 4 || argv[1][0] == '-' || argv[2][0] == '-') admin::Usage();
    admin::StateChange change(argv[1]);
    platform::FsState &state = change.state;
    const std::string name = argv[2];
    int i = 3;
    if (strcmp(argv[i], "--create") == 0) {
        if (state.FindPool(name)) admin::Fail("Storage pool " + name + " already exists.");
        admin::CheckName(name, "pool");
        platform::Pool pool;
        pool.name = name;
        pool.id = kFirstAddedPoolId;
        for (const platform::Pool &p : state.pools) pool.id = std::max(pool.id, p.id + 1);
        pool.usage = TARN_POOL_DATA;
        state.pools.push_back(pool);
        ++i;
    }
    platform::Pool *pool = state.FindPool(name);
    if (!pool) admin::Fail("Storage pool " + name + " not found.");
    for (; i < argc; i += 2) {
        if (i + 1 >= argc) admin::Usage();
        const std::string option = argv[i];
        const char *value = argv[i + 1];
        if (option == "--block-size") {
            pool->blockSize = admin::ParseNumber(value);
            if (pool->blockSize < 4096 || (pool->blockSize & (pool->blockSize - 1)))
                admin::Fail("the block size must be a power of two of at least 4096");
        } else if (option == "--usage") {
            pool->usage = ParseUsage(value);
        } else if (option == "--replication") {
            // 0: the pool does not say; readers fall back to the pool listing.
            pool->replication = admin::ParseNumber(value);
            if (pool->replication < 0 || pool->replication > state.maxDataReplicas)
                admin::Fail("the replication must lie between 0 and " +
                            std::to_string(state.maxDataReplicas));
        } else if (option == "--block-group-factor") {
            pool->blockGroupFactor = admin::ParseNumber(value);
            if (pool->blockGroupFactor < 0)
                admin::Fail("the block-group factor must not be negative");
        } else if (option == "--write-affinity") {
            if (strcmp(value, "yes") != 0 && strcmp(value, "no") != 0) admin::Usage();
            pool->allowWriteAffinity = strcmp(value, "yes") == 0;
        } else if (option == "--write-affinity-depth") {
            pool->writeAffinityDepth = admin::ParseNumber(value);
        } else {
            admin::Usage();
        }
    }
    change.Save();
    return 0;
}
