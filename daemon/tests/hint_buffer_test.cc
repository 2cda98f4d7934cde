// The exact bytes of the hint buffers given to tarn_fcntl.
#include "hint_buffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace tarn::daemon;

namespace {

std::vector<unsigned char> bytes_of(const HintBuffer &buffer) {
    return std::vector<unsigned char>(buffer.bytes, buffer.bytes + kHintBufferSize);
}

// Native-order 32-bit word, as the header and record words are laid out.
void word(std::vector<unsigned char> &out, int32_t value) {
    unsigned char b[4];
    std::memcpy(b, &value, 4);
    out.insert(out.end(), b, b + 4);
}

std::vector<unsigned char> header_and_record_start(int32_t type) {
    std::vector<unsigned char> out;
    for (int32_t v : {56, 1, 0, 0, 40, type}) word(out, v);
    return out;
}

TEST(HintBuffer, ReplicationRecordIsHeaderThenTenWords) {
    std::vector<unsigned char> want = header_and_record_start(2005);
    for (int32_t v : {0, 0, 2, 0, 0, 0, 0, 0}) word(want, v);
    ASSERT_EQ(want.size(), 56u);
    EXPECT_EQ(bytes_of(make_replication_hint(2)), want);
}

TEST(HintBuffer, BlockGroupFactorIsNamedAttributeWithBigEndianValue) {
    struct Case {
        int32_t factor;
        unsigned char value[4];
    };
    const Case cases[] = {
        {5, {0x00, 0x00, 0x00, 0x05}},          {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {0, {0x00, 0x00, 0x00, 0x00}},          {5000, {0x00, 0x00, 0x13, 0x88}},
        {0x01020304, {0x01, 0x02, 0x03, 0x04}},
    };
    for (const Case &c : cases) {
        std::vector<unsigned char> want = header_and_record_start(6002);
        for (int32_t v : {8, 4, 0x8000, 0}) word(want, v);
        for (char ch : std::string("tarn.BGF")) want.push_back(static_cast<unsigned char>(ch));
        want.insert(want.end(), c.value, c.value + 4);
        for (int i = 0; i < 4; ++i) want.push_back(0);
        ASSERT_EQ(want.size(), 56u);
        EXPECT_EQ(bytes_of(make_block_group_factor_hint(c.factor)), want) << "factor " << c.factor;
    }
}

}  // namespace
