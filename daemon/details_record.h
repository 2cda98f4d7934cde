// The record the daemon keeps for one mounted tarn file system.  Its own
// header, so that the readers that fill parts of it (pool_config.h) need not
// know the table that holds it (details.h).
#ifndef TARN_DAEMON_DETAILS_RECORD_H
#define TARN_DAEMON_DETAILS_RECORD_H

#include <cstdint>
#include <string>

namespace tarn::daemon {

// The largest block-group factor the file system takes.
inline constexpr int32_t kMaxBlockGroupFactor = 1024;

// Every property starts at what a file system that says nothing about it has.
struct tarnDetails_t {
    int32_t fsVersion = 1210;
    std::string devName;
    std::string mountPoint;
    int64_t blockSize = 262144;
    int32_t blockGroupFactor = 1;  // at most kMaxBlockGroupFactor
    int32_t dataReplicas = 1;
    int32_t maxDataReplicas = 1;
    int32_t allowWriteAffinity = 0;
};

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_DETAILS_RECORD_H
