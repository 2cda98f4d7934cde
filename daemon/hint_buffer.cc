#include "hint_buffer.h"

#include <cstring>

#include "tarn/libtarn.h"

namespace tarn::daemon {

namespace {

// Name of the file attribute that carries the block-group factor.
constexpr char kBlockGroupFactorAttr[] = "tarn.BGF";

constexpr int32_t kRecordLength = 40;
static_assert(sizeof(tarn_fcntl_header_t) + kRecordLength == kHintBufferSize);
static_assert(sizeof(tarn_replication_hint_t) == kRecordLength);

void put_word(HintBuffer &buffer, std::size_t offset, int32_t value) {
    std::memcpy(buffer.bytes + offset, &value, sizeof value);
}

// A zeroed buffer with its header filled and the record's length and type set.
HintBuffer start_hint(int32_t recordType) {
    HintBuffer buffer;
    put_word(buffer, offsetof(tarn_fcntl_header_t, totalLength), kHintBufferSize);
    put_word(buffer, offsetof(tarn_fcntl_header_t, fcntlVersion), TARN_FCNTL_CURRENT_VERSION);
    constexpr std::size_t record = sizeof(tarn_fcntl_header_t);
    put_word(buffer, record + offsetof(tarn_replication_hint_t, structLen), kRecordLength);
    put_word(buffer, record + offsetof(tarn_replication_hint_t, structType), recordType);
    return buffer;
}

}  // namespace

HintBuffer make_replication_hint(int32_t dataReplicas) {
    HintBuffer buffer = start_hint(TARN_FCNTL_SET_REPLICATION);
    constexpr std::size_t record = sizeof(tarn_fcntl_header_t);
    put_word(buffer, record + offsetof(tarn_replication_hint_t, dataReplicas), dataReplicas);
    return buffer;
}

HintBuffer make_block_group_factor_hint(int32_t factor) {
    HintBuffer buffer = start_hint(TARN_FCNTL_SET_XATTR);
    constexpr std::size_t record = sizeof(tarn_fcntl_header_t);
    constexpr std::size_t nameLength = sizeof kBlockGroupFactorAttr - 1;
    constexpr std::size_t name = record + sizeof(tarn_xattr_hint_t);
    constexpr std::size_t value = name + nameLength;
    static_assert(value + sizeof(int32_t) <= kHintBufferSize);

    put_word(buffer, record + offsetof(tarn_xattr_hint_t, nameLen), nameLength);
    put_word(buffer, record + offsetof(tarn_xattr_hint_t, valueLen), sizeof(int32_t));
    put_word(buffer, record + offsetof(tarn_xattr_hint_t, flags),
             TARN_FCNTL_XATTR_CREATE_OR_REPLACE);
    std::memcpy(buffer.bytes + name, kBlockGroupFactorAttr, nameLength);
    // The attribute value is big-endian, whatever the machine's order.
    const uint32_t bits = static_cast<uint32_t>(factor);
    const unsigned char big[4] = {
        static_cast<unsigned char>(bits >> 24), static_cast<unsigned char>(bits >> 16),
        static_cast<unsigned char>(bits >> 8), static_cast<unsigned char>(bits)};
    std::memcpy(buffer.bytes + value, big, sizeof big);
    return buffer;
}

}  // namespace tarn::daemon
