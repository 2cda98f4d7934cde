#include "pool_config.h"

#include <vector>

#include "listing_text.h"
#include "tarn/fixed_paths.h"
#include "tarn/shell_quote.h"

namespace tarn::daemon {

int parse_pool_config(const std::string &output, uint32_t poolId, tarnDetails_t *record) {
    const std::vector<std::string> lines = split_lines(output);
    size_t i = 0;
    // The line that opens the pool's block.
    for (;; ++i) {
        if (i == lines.size()) return 1;
        std::vector<std::string> t = line_tokens(lines[i], 3, kPoolTokenWidth);
        if (t.size() == 3 && t[0] == "poolID" &&
            static_cast<uint32_t>(read_decimal(t[2])) == poolId)
            break;
    }
    for (++i; i < lines.size(); ++i) {
        std::vector<std::string> t = line_tokens(lines[i], 3, kPoolTokenWidth);
        if (t.size() < 3) continue;
        if (t[0] == "allowWriteAffinity") {
            record->allowWriteAffinity = t[2] == "yes" ? 1 : 0;
        } else if (t[0] == "blockGroupFactor") {
            int32_t factor = read_decimal(t[2]);
            record->blockGroupFactor =
                factor > kMaxBlockGroupFactor ? kMaxBlockGroupFactor : factor;
            return 0;
        }
    }
    return 0;
}

int getPoolConfigbyCLI(const std::string &devName, uint32_t poolId, tarnDetails_t *record,
                       const std::function<int(const std::string &, std::string &)> &run) {
    std::string output;
    if (run(std::string(tarn::paths::kLsPool) + " " + tarn::ShellQuote(devName) + " all -L",
            output) != 0)
        return 1;
    return parse_pool_config(output, poolId, record);
}

}  // namespace tarn::daemon
