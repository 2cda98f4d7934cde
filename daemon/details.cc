#include "details.h"

#include <mntent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "command_runner.h"
#include "listing_text.h"
#include "pool_config.h"
#include "tarn/fixed_paths.h"
#include "tarn/shell_quote.h"

namespace tarn::daemon {

static_assert(sizeof(tarn_statfspool_t) == 88, "pool entries are 88 bytes");

namespace {

// This process's table.  A connection process builds its own (the listening
// parent never asks), so nothing is shared or locked.
DetailsTable gPathToBlockSize;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};

struct MountTableCloser {
    void operator()(FILE *f) const { endmntent(f); }
};

// The device of the last mount-table entry of type "tarn" mounted at
// `mountPoint`; false when there is none or the table cannot be read.
bool find_device(const std::string &table, const std::string &mountPoint, std::string *device) {
    std::unique_ptr<FILE, MountTableCloser> mtab(setmntent(table.c_str(), "r"));
    if (!mtab) return false;
    bool found = false;
    struct mntent entry;
    char text[4096];
    while (getmntent_r(mtab.get(), &entry, text, sizeof text) != nullptr) {
        if (std::strcmp(entry.mnt_type, tarn::paths::kFsType) == 0 && mountPoint == entry.mnt_dir) {
            *device = entry.mnt_fsname;
            found = true;
        }
    }
    return found;
}

using PoolEntries = std::unique_ptr<tarn_statfspool_t[], FreeDeleter>;

// The pool query of one file system.
struct PoolQuery {
    int status = 0;  // tarn_statfspool's result
    bool noMemory = false;
    PoolEntries entries;
    int count = 0;  // entries read, never more than `entries` holds
};

// What adding one file system gives the build.
struct Added {
    int status;              // the build's result when this is the last file system
    bool endsBuild = false;  // the build stops here with `status`
};

// The state one build carries from one file system to the next.
class Builder {
  public:
    Builder(DetailsTable &table, const DetailsSources &sources)
        : table_(table), sources_(sources) {}

    // Learns and stores the file system mounted at `mountPoint`.
    Added add(const std::string &mountPoint);

  private:
    PoolQuery query_pools(const std::string &mountPoint);

    DetailsTable &table_;
    const DetailsSources &sources_;
    uint32_t pool_id_ = 0;  // kept across file systems, as the library left it
    int remembered_pool_ = 0;
};

PoolQuery Builder::query_pools(const std::string &mountPoint) {
    PoolQuery q;
    q.status = sources_.statfspool(mountPoint.c_str(), &pool_id_, &q.count, nullptr, 0);
    if (q.status != 0 || q.count <= 0) {
        q.count = 0;
        return q;
    }
    const size_t bytes = static_cast<size_t>(q.count) * sizeof(tarn_statfspool_t);
    if (bytes <= static_cast<size_t>(INT32_MAX))
        q.entries.reset(static_cast<tarn_statfspool_t *>(std::calloc(1, bytes)));
    if (!q.entries) {
        q.noMemory = true;
        q.count = 0;
        return q;
    }
    const int capacity = q.count;
    q.status = sources_.statfspool(mountPoint.c_str(), &pool_id_, &q.count, q.entries.get(),
                                   static_cast<int>(bytes));
    // Never read past what the buffer holds, whatever count comes back.
    if (q.status != 0 || q.count < 0) q.count = 0;
    if (q.count > capacity) q.count = capacity;
    return q;
}

Added Builder::add(const std::string &mountPoint) {
    tarnDetails_t work;
    work.mountPoint = mountPoint;
    if (!find_device(sources_.mount_table, mountPoint, &work.devName)) return {-1, true};

    PoolQuery pools = query_pools(mountPoint);
    if (pools.noMemory) return {ENOMEM, true};
    int status = pools.status;
    if (status == 0) {
        bool pool_data_known = false;
        bool go_on = true;
        if (const tarn_statfspool_t *e =
                choose_pool_entry(pools.entries.get(), pools.count, &remembered_pool_)) {
            work.blockSize = e->f_bsize;
            if (e->f_allowWriteAffinity != 0 || e->f_replica != 0) {
                work.allowWriteAffinity = e->f_allowWriteAffinity;
                work.blockGroupFactor = e->f_bgf;
                work.dataReplicas = e->f_replica;
                pool_data_known = true;
            } else {
                go_on = getPoolConfigbyCLI(work.devName, e->f_poolid, &work, sources_.run) == 0;
            }
        }
        if (go_on) {
            std::string output;
            status =
                sources_.run(std::string(tarn::paths::kLsFs) + " " +
                                 tarn::ShellQuote(work.devName) + " -V -r -R | grep -e '\\-[VrR]'",
                             output);
            if (status == 0) parse_format_query(output, pool_data_known, &work);
        }
    }
    table_[work.mountPoint] = work;
    return {status};
}

}  // namespace

const tarn_statfspool_t *choose_pool_entry(const tarn_statfspool_t *entries, int count,
                                           int *remembered) {
    if (count <= 0) return nullptr;
    for (int i = 0; i < count; ++i) {
        if (entries[i].f_usage & 1) {
            *remembered = i;
            return &entries[i];
        }
    }
    if (*remembered >= 0 && *remembered < count) return &entries[*remembered];
    return &entries[0];
}

void parse_format_query(const std::string &output, bool pool_data_known, tarnDetails_t *record) {
    for (const std::string &line : split_lines(output)) {
        std::vector<std::string> t = line_tokens(line, 2, kListingTokenWidth);
        if (t.size() < 2) return;
        if (t[0] == "-V") {
            std::string value = t[1];
            size_t dot = value.find('.');
            if (dot != std::string::npos) value.erase(dot, 1);
            record->fsVersion = read_decimal(value);
        } else if (t[0] == "-r") {
            if (!pool_data_known) record->dataReplicas = read_decimal(t[1]);
        } else if (t[0] == "-R") {
            record->maxDataReplicas = read_decimal(t[1]);
        }
    }
}

int buildDetails(DetailsTable &table, const DetailsSources &sources) {
    if (!table.empty()) return 0;
    std::string pids;
    int rc = sources.run(std::string("ps -C ") + tarn::paths::kFsDaemonName + " -o pid=", pids);
    if (rc != 0) return rc;
    if (pids.empty()) return -1;
    std::string listing;
    rc = sources.run(
        std::string("df -t ") + tarn::paths::kFsType + " | grep / | awk '{ print $1, $6 }'",
        listing);
    if (rc != 0) return rc;

    Builder builder(table, sources);
    int status = 0;
    for (const std::string &line : split_lines(listing)) {
        std::vector<std::string> t = line_tokens(line, 2, kListingTokenWidth);
        if (t.size() < 2) continue;
        const Added added = builder.add(t[1]);
        if (added.endsBuild) return added.status;
        status = added.status;
    }
    return status;
}

tarnDetails_t *getDetails(DetailsTable &table, const std::string &key,
                          const DetailsSources &sources) {
    if (table.empty() && buildDetails(table, sources) != 0) return nullptr;
    if (table.empty()) return nullptr;
    if (key.empty()) return &table.begin()->second;
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

namespace {

// The production sources: exec_command, libtarn and "/etc/mtab".
const DetailsSources &system_details_sources() {
    static const DetailsSources sources{
        [](const std::string &command, std::string &output) {
            return exec_command(command, output);
        },
        [](const char *mountPoint, uint32_t *poolId, int *nPools, void *buffer, int size) {
            return tarn_statfspool(mountPoint, poolId, 0, nPools, buffer, size);
        },
        tarn::paths::kMountTable};
    return sources;
}

}  // namespace

tarnDetails_t *getDetails(const std::string &key) {
    return getDetails(gPathToBlockSize, key, system_details_sources());
}

}  // namespace tarn::daemon
