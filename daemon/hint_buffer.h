// The hint buffers handed to tarn_fcntl.
//
// A hint buffer is 56 bytes: a four-word header (total length, interface
// version, two words the library may use) followed by exactly one 40-byte hint
// record.  Words are 32 bits in native byte order; the one exception is the
// block-group factor, which travels as a big-endian attribute value.
#ifndef TARN_DAEMON_HINT_BUFFER_H
#define TARN_DAEMON_HINT_BUFFER_H

#include <cstddef>
#include <cstdint>

namespace tarn::daemon {

inline constexpr std::size_t kHintBufferSize = 56;

struct HintBuffer {
    alignas(8) unsigned char bytes[kHintBufferSize] = {};

    void *data() { return bytes; }
};

// Sets the data replication of a file to `dataReplicas`; every other
// replication field is 0 (left as the file system has it).
HintBuffer make_replication_hint(int32_t dataReplicas);

// Sets the file's "tarn.BGF" attribute to `factor`, stored unchanged.
HintBuffer make_block_group_factor_hint(int32_t factor);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_HINT_BUFFER_H
