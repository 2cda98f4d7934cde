#include "sweep_listing.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "inode_file.h"
#include "tarn/fixed_paths.h"
#include "tarn/shell_quote.h"

namespace {

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// "%s" into a field of kListingWordMax characters: null when the text holds
// no further word, else the first character after the word.
const char *ReadWord(const char *p, char *field) {
    while (*p && IsBlank(*p)) ++p;
    if (*p == '\0') return nullptr;
    size_t n = 0;
    for (; *p && !IsBlank(*p); ++p) {
        if (n < kListingWordMax) field[n++] = *p;
    }
    field[n] = '\0';
    return p;
}

const char *ReadLongLong(const char *p, long long *value) {
    return ParseLongLong(p, value);
}

// "%d", clamped to int.
const char *ReadInt(const char *p, int *value) {
    long long v;
    p = ParseLongLong(p, &v);
    if (p) *value = v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
    return p;
}

}  // namespace

int ParseSnapshotLine(const char *line, SnapshotLine *out) {
    const char *p = ReadWord(line, out->name);
    if (!p) return 0;
    return ReadInt(p, &out->id) ? 2 : 1;
}

int ParseFilesetLine(const char *line, FilesetLine *out) {
    const char *p = ReadWord(line, out->name);
    if (!p) return 0;
    if (!(p = ReadInt(p, &out->id))) return 1;
    return ReadLongLong(p, &out->rootInode) ? 3 : 2;
}

int ParseFilesetStatusLine(const char *line, FilesetStatusLine *out) {
    const char *p = ReadWord(line, out->name);
    if (!p) return 0;
    return ReadWord(p, out->status) ? 2 : 1;
}

bool IsListingHeader(list_action_type action, const char *line) {
    static const char *const kKeywords[] = {"Directory", "RootInode", "Status"};
    return std::strstr(line, kKeywords[action]) != nullptr;
}

void DropParentheses(char *name) {
    if (name[0] != '(') return;
    const size_t len = std::strlen(name);
    if (len < 2) {
        name[0] = '\0';
        return;
    }
    std::memmove(name, name + 1, len - 2);
    name[len - 2] = '\0';
}

int ParseSweepInputLine(const char *line, SweepInputLine *out) {
    const char *p = ReadLongLong(line, &out->inode);
    if (!p) return 0;
    if (!(p = ReadLongLong(p, &out->gen1))) return 1;
    if (*p != ':') return 2;
    if (!(p = ReadLongLong(p + 1, &out->gen2))) return 2;
    if (!(p = ReadInt(p, &out->snapId))) return 3;
    if (!(p = ReadInt(p, &out->isGlobal))) return 4;
    return ReadInt(p, &out->filesetId) ? 6 : 5;
}

bool ListingCommand(list_action_type action, const char *fsName, std::string *command) {
    const char *program =
        action == list_snapshots ? tarn::paths::kLsSnapshot : tarn::paths::kLsFileset;
    std::string line = program;
    line += ' ';
    line += tarn::ShellQuote(fsName);
    if (action == list_filesets) line += " -L";
    line += " 2>/dev/null";
    if (line.size() > kListingCommandMax) {
        command->clear();
        return false;
    }
    *command = std::move(line);
    return true;
}
