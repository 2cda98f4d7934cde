// Readers of the administration commands' output: the df listing, the
// format query and the pool listing (read by the daemon's own readers), and
// the snapshot and fileset listings, written after the rules by which the
// path finder reads them.
#ifndef TARN_PLATFORM_COMMANDS_TESTS_LISTING_PARSERS_H
#define TARN_PLATFORM_COMMANDS_TESTS_LISTING_PARSERS_H

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarn::testing {

// df -t tarn | grep / | awk '{ print $1, $6 }': (device, mount point) per line.
std::vector<std::pair<std::string, std::string>> ParseDfListing(const std::string &out);

struct FormatQuery {
    int32_t fsVersion = 1210, dataReplicas = 1, maxDataReplicas = 1;
};
// kqlsfs device -V -r -R | grep -e '\-[VrR]'
FormatQuery ParseFormatQuery(const std::string &out);

// kqlspool device all -L: the values of one pool's block; 0 when its block
// was found, 1 when not.
int ParsePoolBlock(const std::string &out, uint32_t poolId, int32_t *allowWriteAffinity,
                   int32_t *blockGroupFactor);

// Listings of the sweep.  Lines after the header that do not parse are
// counted in *invalid.
std::map<std::string, int> ParseSnapshots(const std::string &out, int *invalid);
struct FilesetRow {
    int id;
    long long rootInode;
};
std::map<std::string, FilesetRow> ParseFilesetsLong(const std::string &out, int *invalid);
std::map<std::string, std::string> ParseFilesetStatus(const std::string &out, int *invalid);

}  // namespace tarn::testing

#endif  // TARN_PLATFORM_COMMANDS_TESTS_LISTING_PARSERS_H
