#include "protocol.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>

namespace tarn::daemon {

namespace {

constexpr RequestRow kRows[] = {
#define TARN_REQUEST(letter, name, fields, arguments, reply, descriptor, loop, effect, unit, \
                     handler, summary)                                                       \
    {letter,           name,                                                                 \
     fields,           arguments,                                                            \
     ReplyKind::reply, DescriptorRule::descriptor,                                           \
     LoopRule::loop,   Effect::effect,                                                       \
     summary},
#include "requests.def"
#undef TARN_REQUEST
};

// What every row must satisfy, checked when the table is compiled.
constexpr bool rows_are_sound() {
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const RequestRow &row = kRows[i];
        // In strict letter order, so every letter has one row.
        if (i > 0 && !(kRows[i - 1].letter < row.letter)) return false;
        size_t nfields = 0;
        for (const char *f = row.fields; *f != '\0'; ++f, ++nfields) {
            if (*f != 'S' && *f != 'I') return false;
        }
        if (nfields > kMaxFields) return false;
        // No reply exactly when the connection ends.
        if ((row.reply == ReplyKind::kNone) != (row.loop == LoopRule::kQuit)) return false;
        // A descriptor follows only a reply whose status byte says success.
        if (row.descriptor != DescriptorRule::kNone && row.reply != ReplyKind::kStatus &&
            row.reply != ReplyKind::kSignedStatus)
            return false;
    }
    return true;
}
static_assert(rows_are_sound(), "a row of requests.def breaks the rules of the table");

const std::vector<RequestRow> kRowList(std::begin(kRows), std::end(kRows));

}  // namespace

const std::vector<RequestRow> &request_rows() {
    return kRowList;
}

const RequestRow *find_request_row(char letter) {
    auto it = std::find_if(kRowList.begin(), kRowList.end(),
                           [letter](const RequestRow &r) { return r.letter == letter; });
    return it == kRowList.end() ? nullptr : &*it;
}

const RequestRow *find_request_row(const std::string &name) {
    auto it = std::find_if(kRowList.begin(), kRowList.end(),
                           [&name](const RequestRow &r) { return name == r.name; });
    return it == kRowList.end() ? nullptr : &*it;
}

bool loop_goes_on(LoopRule rule, int status) {
    switch (rule) {
        case LoopRule::kAlways:
            return true;
        case LoopRule::kWhenNonZero:
            return status != 0;
        case LoopRule::kWhenOne:
            return status == 1;
        case LoopRule::kQuit:
            break;
    }
    return false;
}

std::string field_name(const RequestRow &row, size_t i) {
    const char *word = row.arguments;
    for (size_t n = 0;; ++n) {
        while (*word == ' ') ++word;
        const char *end = word;
        while (*end != ' ' && *end != '\0') ++end;
        if (n == i || *word == '\0') {
            std::string name(word, end);
            for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            return name;
        }
        word = end;
    }
}

}  // namespace tarn::daemon
