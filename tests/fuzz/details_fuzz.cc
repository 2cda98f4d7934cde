// Fuzz target: the daemon's readers of administration-command output, which
// learn the file-system details: the format query and the pool listing.
//
// The first four bytes choose the pool looked for; the rest is the command
// output.  Both readers run over it, and so do the token and number readers
// they are built on, line by line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "details.h"
#include "listing_text.h"
#include "pool_config.h"

using namespace tarn::daemon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 4) return 0;
    const uint32_t poolId = (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) |
                            (uint32_t{data[2]} << 8) | uint32_t{data[3]};
    const std::string text(reinterpret_cast<const char *>(data) + 4, size - 4);
    for (bool pool_data_known : {false, true}) {
        tarnDetails_t record;
        parse_format_query(text, pool_data_known, &record);
    }
    tarnDetails_t record;
    if (parse_pool_config(text, poolId, &record) == 0 && record.blockGroupFactor > 1024) abort();
    for (const std::string &line : split_lines(text)) {
        for (const std::string &token : line_tokens(line, 3, kPoolTokenWidth)) {
            if (token.size() > kPoolTokenWidth) abort();
            (void)read_decimal(token);
        }
    }
    return 0;
}
