#include "listing_parsers.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>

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
    FormatQuery q;
    for (const std::string &l : Lines(out)) {
        auto t = Tokens(l);
        if (t.size() < 2) break;
        std::string v = t[1];
        if (t[0] == "-V") {
            size_t dot = v.find('.');
            if (dot != std::string::npos) v.erase(dot, 1);
            q.fsVersion = atoi(v.c_str());
        } else if (t[0] == "-r") {
            q.dataReplicas = atoi(v.c_str());
        } else if (t[0] == "-R") {
            q.maxDataReplicas = atoi(v.c_str());
        }
    }
    return q;
}

int ParsePoolBlock(const std::string &out, uint32_t poolId, int32_t *allowWriteAffinity,
                   int32_t *blockGroupFactor) {
    bool inBlock = false;
    for (const std::string &l : Lines(out)) {
        auto t = Tokens(l);
        if (t.size() < 3) continue;
        if (!inBlock) {
            inBlock = t[0] == "poolID" && static_cast<uint32_t>(atoi(t[2].c_str())) == poolId;
            continue;
        }
        if (t[0] == "allowWriteAffinity") {
            *allowWriteAffinity = t[2] == "yes";
        } else if (t[0] == "blockGroupFactor") {
            int v = atoi(t[2].c_str());
            *blockGroupFactor = v > 1024 ? 1024 : v;
            return 0;
        }
    }
    return inBlock ? 0 : 1;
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
