// tarn-protocol-doc: keeps the table of requests in docs/protocol.md equal to
// the request table (requests.def), so that the document cannot drift from
// what the daemon and the client serve.
//
// The table stands in the document between two marker lines; everything
// else is written by hand.
//
//   tarn-protocol-doc IN OUT      writes IN to OUT with the table regenerated
//                                 (OUT may be IN)
//   tarn-protocol-doc --check IN  exit 0 when IN's table is the generated one,
//                                 1 with a message when it is not
#include <cstdio>
#include <cstring>
#include <string>

#include "protocol.h"
#include "protocol_text.h"

namespace {

using tarn::daemon::descriptor_text;
using tarn::daemon::DescriptorRule;
using tarn::daemon::Effect;
using tarn::daemon::loop_text;
using tarn::daemon::LoopRule;
using tarn::daemon::read_file;
using tarn::daemon::reply_text;
using tarn::daemon::ReplyKind;
using tarn::daemon::request_rows;
using tarn::daemon::RequestRow;

constexpr char kBegin[] =
    "<!-- The rows below are generated from daemon/requests.def: edit that file, build, and "
    "copy build/<preset>/docs/protocol.md here. -->\n";
constexpr char kEnd[] = "<!-- End of the generated rows. -->\n";

// `text` for a table cell: a "|" would end the cell.
std::string cell(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '|') out += '\\';
        out += c;
    }
    return out;
}

// "`path` S, `mode` I": one word of the arguments column per field.
std::string fields_text(const RequestRow &row) {
    std::string out;
    for (size_t i = 0; row.fields[i] != '\0'; ++i) {
        if (!out.empty()) out += ", ";
        out += "`" + tarn::daemon::field_name(row, i) + "` " + row.fields[i];
    }
    return out.empty() ? "none" : out;
}

std::string table() {
    std::string out = kBegin;
    out +=
        "| Letter | Name | Payload fields | Reply | Descriptor | Connection goes on | Changes "
        "files | What it does |\n";
    out += "|---|---|---|---|---|---|---|---|\n";
    for (const RequestRow &row : request_rows()) {
        char letter[32];
        std::snprintf(letter, sizeof letter, "`%c` (0x%02X)", row.letter,
                      static_cast<unsigned char>(row.letter));
        out += std::string("| ") + letter + " | " + row.name + " | " + fields_text(row) + " | " +
               reply_text(row.reply) + " | " + descriptor_text(row.descriptor) + " | " +
               loop_text(row.loop) + " | " + (row.effect == Effect::kChanges ? "yes" : "no") +
               " | " + cell(row.summary) + " |\n";
    }
    return out + kEnd;
}

// `doc` with the text between the markers (and the markers) replaced by the
// generated table; false when the markers are missing.
bool regenerate(const std::string &doc, std::string *out) {
    const size_t begin = doc.find(kBegin);
    const size_t end = doc.find(kEnd, begin == std::string::npos ? 0 : begin);
    if (begin == std::string::npos || end == std::string::npos) return false;
    *out = doc.substr(0, begin) + table() + doc.substr(end + std::strlen(kEnd));
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    const bool check = argc == 3 && std::string(argv[1]) == "--check";
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN OUT | --check IN\n", argv[0]);
        return 2;
    }
    const char *in = check ? argv[2] : argv[1];
    std::string doc, regenerated;
    if (!read_file(in, &doc)) {
        std::perror(in);
        return 1;
    }
    if (!regenerate(doc, &regenerated)) {
        std::fprintf(stderr, "%s: the markers of the table of requests are missing\n", in);
        return 1;
    }
    if (check) {
        if (regenerated == doc) return 0;
        std::fprintf(stderr,
                     "%s: the table of requests differs from daemon/requests.def; build, and copy "
                     "build/<preset>/docs/protocol.md over it\n",
                     in);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << regenerated;
    out.close();
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
