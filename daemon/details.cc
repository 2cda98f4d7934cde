#include "details.h"

#include <mntent.h>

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

// The working record of one build and what carries over between its lines.
class Builder {
  public:
    Builder(DetailsTable &table, const DetailsSources &sources)
        : table_(table), sources_(sources) {}

    // Learns and stores the file system mounted at `mountPoint`, leaving the
    // line's status in `*status`.  False when the build must end at once,
    // with its result in `*stop`.
    bool add(const std::string &mountPoint, int *status, int *stop);

  private:
    // The pool query into `*entries`; false with the status when it fails,
    // or with `*stop` 12 when the buffer cannot be had.
    bool query_pools(std::unique_ptr<tarn_statfspool_t[], FreeDeleter> *entries, int *count,
                     int *status, int *stop);

    DetailsTable &table_;
    const DetailsSources &sources_;
    tarnDetails_t work_;
    uint32_t pool_id_ = 0;  // kept across file systems, as the library left it
    int remembered_pool_ = 0;
};

bool Builder::query_pools(std::unique_ptr<tarn_statfspool_t[], FreeDeleter> *entries, int *count,
                          int *status, int *stop) {
    *count = 0;
    *status = sources_.statfspool(work_.mountPoint.c_str(), &pool_id_, count, nullptr, 0);
    if (*status != 0) return false;
    if (*count <= 0) {
        *count = 0;
        return true;
    }
    const size_t bytes = static_cast<size_t>(*count) * sizeof(tarn_statfspool_t);
    if (bytes > static_cast<size_t>(INT32_MAX)) {
        *stop = 12;
        return false;
    }
    entries->reset(static_cast<tarn_statfspool_t *>(std::calloc(1, bytes)));
    if (!*entries) {
        *stop = 12;
        return false;
    }
    const int capacity = *count;
    *status = sources_.statfspool(work_.mountPoint.c_str(), &pool_id_, count, entries->get(),
                                  static_cast<int>(bytes));
    // Never read past what the buffer holds, whatever count comes back.
    if (*count < 0) *count = 0;
    if (*count > capacity) *count = capacity;
    return *status == 0;
}

bool Builder::add(const std::string &mountPoint, int *status, int *stop) {
    work_.mountPoint = mountPoint;
    if (!find_device(sources_.mount_table, mountPoint, &work_.devName)) {
        *stop = -1;
        return false;
    }
    work_.fsVersion = 1210;
    work_.blockSize = 262144;
    work_.blockGroupFactor = 1;
    work_.dataReplicas = 1;
    work_.maxDataReplicas = 1;
    work_.allowWriteAffinity = 0;

    std::unique_ptr<tarn_statfspool_t[], FreeDeleter> entries;
    int count = 0;
    if (query_pools(&entries, &count, status, stop)) {
        bool pool_data_known = false;
        bool go_on = true;
        if (const tarn_statfspool_t *e =
                choose_pool_entry(entries.get(), count, &remembered_pool_)) {
            work_.blockSize = e->f_bsize;
            if (e->f_allowWriteAffinity != 0 || e->f_replica != 0) {
                work_.allowWriteAffinity = e->f_allowWriteAffinity;
                work_.blockGroupFactor = e->f_bgf;
                work_.dataReplicas = e->f_replica;
                pool_data_known = true;
            } else {
                go_on = getPoolConfigbyCLI(work_.devName, e->f_poolid, &work_, sources_.run) == 0;
            }
        }
        if (go_on) {
            std::string output;
            *status =
                sources_.run(std::string(tarn::paths::kLsFs) + " " +
                                 tarn::ShellQuote(work_.devName) + " -V -r -R | grep -e '\\-[VrR]'",
                             output);
            if (*status == 0) parse_format_query(output, pool_data_known, &work_);
        }
    } else if (*stop != 0) {
        return false;
    }
    table_[work_.mountPoint] = work_;
    return true;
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
        int stop = 0;
        if (!builder.add(t[1], &status, &stop)) return stop;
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

tarnDetails_t *getDetails(const std::string &key) {
    return getDetails(gPathToBlockSize, key, system_details_sources());
}

}  // namespace tarn::daemon
