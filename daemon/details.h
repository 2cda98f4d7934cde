// What the daemon knows about the mounted tarn file systems.
//
// The details table maps the mount point of each mounted tarn file system to
// a record of its device name and properties.  It is built on first use, in
// the connection process that asks (never in the listening parent), from:
//   - "ps -C kqfsd -o pid=": the file system's daemon must be running;
//   - "df -t tarn | grep / | awk '{ print $1, $6 }'": the mount points;
//   - the mount table: the device name of each mount point (type "tarn");
//   - tarn_statfspool: the storage pools (block size, replication, ...);
//   - the pool listing (pool_config.h) when the pool entry leaves the
//     block-group factor and write affinity unknown;
//   - "kqlsfs <device> -V -r -R": format version and replication.
// Device names go into those shell command lines as single-quoted words.
//
// Once the table holds a record it is never built again in that process and
// never refreshed.  A build that fails makes the one lookup that ran it
// answer null, even when it stored records on the way.
#ifndef TARN_DAEMON_DETAILS_H
#define TARN_DAEMON_DETAILS_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "details_record.h"
#include "tarn/libtarn.h"

namespace tarn::daemon {

// Mount point to record, in byte order (std::string compares as unsigned
// characters, a proper prefix first).
using DetailsTable = std::map<std::string, tarnDetails_t>;

// The widest token the listing and the format query keep.
inline constexpr size_t kListingTokenWidth = 1023;

// Where a build gets its information; tests give canned answers.
struct DetailsSources {
    // Runs a shell command line into `output`: exec_command's result.
    std::function<int(const std::string &command, std::string &output)> run;
    // tarn_statfspool.
    std::function<int(const char *mountPoint, uint32_t *poolId, int *nPools, void *buffer,
                      int bufferSize)>
        statfspool;
    // The mount table.
    std::string mount_table;
};

// Builds `table` (unless it holds a record already).  0 on success; 1 when a
// command could not be run or read; -1 when kqfsd is not running or a listed
// mount point is not a tarn entry of the mount table; ENOMEM when the pool
// buffer cannot be had; otherwise the failed tarn_statfspool result.  Records stored
// before a failure stay.
int buildDetails(DetailsTable &table, const DetailsSources &sources);

// The record under `key`, or the first record for an empty key; builds the
// table first when it is empty.  Null when the build fails or nothing matches.
tarnDetails_t *getDetails(DetailsTable &table, const std::string &key,
                          const DetailsSources &sources);

// The same on this process's own table with the production sources.
tarnDetails_t *getDetails(const std::string &key);

// The pieces of a build, for tests.

// Chooses among `count` pool entries: the first with usage bit 0, which
// becomes `*remembered`; else the one at `*remembered`, or the first entry
// when that index lies beyond them.  Null when there are no entries.
const tarn_statfspool_t *choose_pool_entry(const tarn_statfspool_t *entries, int count,
                                           int *remembered);

// Reads the format query's output into `record`: "-V" into fsVersion (first
// "." removed), "-r" into dataReplicas unless `pool_data_known`, "-R" into
// maxDataReplicas.  Stops at the first line with fewer than two tokens.
void parse_format_query(const std::string &output, bool pool_data_known, tarnDetails_t *record);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_DETAILS_H
