// The stand-in file system's own state: what the mount table does not say
// about a tarn file system (its snapshots, filesets, storage pools and
// replication settings).  One plain text file per file system under
// /var/kqfs/model, shared by the client library and the administration
// commands; its format is described in platform/README.md.
#ifndef TARN_PLATFORM_MODEL_STATE_H
#define TARN_PLATFORM_MODEL_STATE_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "mount_table.h"
#include "tarn/fixed_paths.h"
#include "tarn/unique_fd.h"

namespace tarn::platform {

struct Pool {
    uint32_t id = 0;
    std::string name;
    int32_t blockSize = 262144;
    uint32_t usage = 3;  // TARN_POOL_DATA | TARN_POOL_METADATA
    int32_t replication = 1;
    int32_t blockGroupFactor = 1;
    int32_t writeAffinityDepth = 0;
    int32_t allowWriteAffinity = 0;
};

// Where a fileset's root stood (relative to the mount point) when a
// snapshot was taken.
struct SnapshotFileset {
    int32_t filesetId = 0;
    std::string junction;
};

struct Snapshot {
    uint64_t id = 0;
    std::string name;
    int64_t created = 0;
    std::vector<SnapshotFileset> filesets;
};

enum class FilesetStatus { kLinked, kUnlinked, kDeleted };

struct Fileset {
    int32_t id = 0;
    std::string name;
    FilesetStatus status = FilesetStatus::kLinked;
    uint64_t rootInode = 0;
    std::string junction;  // relative to the mount point; "" for root or when unlinked
    int64_t created = 0;
};

struct FsState {
    std::string version = "12.10";
    int32_t dataReplicas = 1;
    int32_t maxDataReplicas = 2;
    uint64_t nextSnapshotId = 1;
    int32_t nextFilesetId = 1;
    std::vector<Pool> pools;
    std::vector<Snapshot> snapshots;
    std::vector<Fileset> filesets;  // the root fileset (id 0) first

    const Snapshot *FindSnapshot(const std::string &name) const;
    Fileset *FindFileset(const std::string &name);
    const Fileset *FindFileset(const std::string &name) const;
    Pool *FindPool(const std::string &name);
};

// Loads the state of the file system mounted as `mount`; a file system with
// no state file yet gets the defaults (one pool "system", the root fileset).
// 0, or -errno when the file cannot be read or does not parse (-EINVAL).
int LoadState(const MountEntry &mount, FsState *state);

// The state of `mount` as LoadState gives it, shared and never changed,
// parsed again only when the state file changed since (another file, size,
// modification or change time): the library asks for it once per handle,
// and a file system with thousands of snapshots has a large state.
// Thread-safe.  0 with *state set, or -errno as for LoadState.
int CachedState(const MountEntry &mount, std::shared_ptr<const FsState> *state);

// Replaces the state file of `mount` at once (write and rename); 0 or -errno.
int SaveState(const MountEntry &mount, const FsState &state);

// Holds the file system's state lock (an exclusive flock) while it lives, so
// that the administration commands change the state one at a time.
class StateLock {
  public:
    int Acquire(const MountEntry &mount);  // 0 or -errno

  private:
    UniqueFd fd_;
};

const char *StatusWord(FilesetStatus status);

// Names of snapshots and filesets: not empty, not starting with ".", no "/",
// no blanks or control characters, at most 255 bytes.
bool ValidName(const std::string &name);

// Where the snapshots of a file system live, and where one snapshot lives.
std::string SnapshotsDir(const MountEntry &mount);
std::string SnapshotDir(const MountEntry &mount, const std::string &name);
// Where an unlinked fileset's tree is kept (hidden with the snapshots).
std::string UnlinkedFilesetDir(const MountEntry &mount, int32_t id);

using paths::kSnapshotsName;

}  // namespace tarn::platform

#endif  // TARN_PLATFORM_MODEL_STATE_H
