// The storage-pool configuration reader: the block-group factor and the
// write-affinity setting of one pool, from the pool listing
// "kqlspool <device> all -L" (the device single-quoted for the shell).
//
// The listing is read as lines of "keyword separator value" (tokens of at
// most kPoolTokenWidth characters; lines of fewer than three tokens do not
// count).  The line "poolID = <id>" opens the pool's block; in it
// "allowWriteAffinity" (1 for exactly "yes", else 0) and "blockGroupFactor"
// (at most kMaxBlockGroupFactor) are taken, and the first "blockGroupFactor"
// ends the reading.  A block has no
// other end: without its own "blockGroupFactor" the reading runs on into the
// next pools' blocks.
#ifndef TARN_DAEMON_POOL_CONFIG_H
#define TARN_DAEMON_POOL_CONFIG_H

#include <cstdint>
#include <functional>
#include <string>

#include "details_record.h"

namespace tarn::daemon {

// The widest token of the pool listing that is kept.
inline constexpr size_t kPoolTokenWidth = 63;

// Reads the block of `poolId` from the listing `output` into `record`.  0 when
// the block was found (whether or not it held the values), 1 when not; the
// record is untouched then.
int parse_pool_config(const std::string &output, uint32_t poolId, tarnDetails_t *record);

// Runs the pool listing for `devName` with `run` (exec_command's command-line
// form) and reads it.  1 also when the listing cannot be run or read.
int getPoolConfigbyCLI(const std::string &devName, uint32_t poolId, tarnDetails_t *record,
                       const std::function<int(const std::string &, std::string &)> &run);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_POOL_CONFIG_H
