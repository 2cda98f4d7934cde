#include "listing_parsers.h"

#include <stdio.h>
#include <string.h>

#include <sstream>

#include "details.h"
#include "pool_config.h"

namespace tarn::testing {
namespace {

std::vector<std::string> Lines(const std::string &out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::vector<std::string> Tokens(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> tokens;
    std::string t;
    while (in >> t) tokens.push_back(t);
    return tokens;
}

// The lines after the first one that holds `keyword`.
std::vector<std::string> AfterHeader(const std::string &out, const char *keyword) {
    std::vector<std::string> lines = Lines(out), data;
    bool seen = false;
    for (const std::string &l : lines) {
        if (seen)
            data.push_back(l);
        else
            seen = l.find(keyword) != std::string::npos;
    }
    return data;
}

std::string StripParens(const std::string &name) {
    return name.size() >= 2 && name[0] == '(' ? name.substr(1, name.size() - 2) : name;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseDfListing(const std::string &out) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const std::string &l : Lines(out)) {
        auto t = Tokens(l);
        if (t.size() >= 2) rows.emplace_back(t[0], t[1]);
    }
    return rows;
}

FormatQuery ParseFormatQuery(const std::string &out) {
    daemon::tarnDetails_t record;
    daemon::parse_format_query(out, false, &record);
    FormatQuery q;
    q.fsVersion = record.fsVersion;
    q.dataReplicas = record.dataReplicas;
    q.maxDataReplicas = record.maxDataReplicas;
    return q;
}

int ParsePoolBlock(const std::string &out, uint32_t poolId, int32_t *allowWriteAffinity,
                   int32_t *blockGroupFactor) {
    daemon::tarnDetails_t record;
    record.allowWriteAffinity = *allowWriteAffinity;
    record.blockGroupFactor = *blockGroupFactor;
    int result = daemon::parse_pool_config(out, poolId, &record);
    *allowWriteAffinity = record.allowWriteAffinity;
    *blockGroupFactor = record.blockGroupFactor;
    return result;
}

std::map<std::string, int> ParseSnapshots(const std::string &out, int *invalid) {
    std::map<std::string, int> snaps;
    *invalid = 0;
    for (const std::string &l : AfterHeader(out, "Directory")) {
        char name[256];
        int id;
        if (sscanf(l.c_str(), "%255s %d", name, &id) == 2)
            snaps[name] = id;
        else
            ++*invalid;
    }
    return snaps;
}

std::map<std::string, FilesetRow> ParseFilesetsLong(const std::string &out, int *invalid) {
    std::map<std::string, FilesetRow> rows;
    *invalid = 0;
    for (const std::string &l : AfterHeader(out, "RootInode")) {
        char name[256];
        int id;
        long long ino;
        int n = sscanf(l.c_str(), "%255s %d %lld", name, &id, &ino);
        if (n == 3)
            rows[name] = {id, ino};
        else if (n == 2)
            rows[StripParens(name)] = {id, -1};
        else
            ++*invalid;
    }
    return rows;
}

std::map<std::string, std::string> ParseFilesetStatus(const std::string &out, int *invalid) {
    std::map<std::string, std::string> rows;
    *invalid = 0;
    for (const std::string &l : AfterHeader(out, "Status")) {
        char name[256], status[256];
        if (sscanf(l.c_str(), "%255s %255s", name, status) != 2) {
            ++*invalid;
            continue;
        }
        std::string n = name;
        if (std::string(status) == "Deleted") n = StripParens(n);
        rows[n] = status;
    }
    return rows;
}

}  // namespace tarn::testing
