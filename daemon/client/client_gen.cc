// tarn-client-gen: writes the per-request parts of the C and Python clients
// from the request table (requests.def), so that every request has its call
// and no call can disagree with the daemon about a payload.
//
//   tarn-client-gen header TEMPLATE OUT   <tarn-connector/client.h>: TEMPLATE
//                                         with @TARN_REQUEST_CALLS@ replaced by
//                                         one prototype per request
//   tarn-client-gen calls OUT             the definitions of those calls (C++)
//   tarn-client-gen python TEMPLATE OUT   tarn_connector.py: TEMPLATE with
//                                         @TARN_REQUEST_METHODS@ replaced by the
//                                         rows and one method per request
//   tarn-client-gen java TEMPLATE OUT     TarnConnector.java: TEMPLATE with
//                                         @TARN_REQUEST_METHODS@ replaced by
//                                         one method per request
//   tarn-client-gen jni OUT               the Java library's native switch
//                                         from a letter to its C call (C++)
//
// In every template @TARN_DAEMON_SOCKET@ becomes the daemon's socket path; in
// the Python and Java ones @TARN_MAX_PAYLOAD@ becomes the wire's largest
// payload, and in the Python one @TARN_DESCRIPTOR_BYTE@ the data byte of a
// descriptor message (wire.h).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "protocol.h"
#include "protocol_text.h"
#include "tarn/fixed_paths.h"
#include "wire.h"

namespace {

using tarn::daemon::descriptor_text;
using tarn::daemon::DescriptorRule;
using tarn::daemon::field_name;
using tarn::daemon::loop_text;
using tarn::daemon::LoopRule;
using tarn::daemon::read_file;
using tarn::daemon::ReplyKind;
using tarn::daemon::request_rows;
using tarn::daemon::RequestRow;

size_t field_count(const RequestRow &row) {
    return std::strlen(row.fields);
}

std::string letter_literal(const RequestRow &row) {
    return std::string("'") + row.letter + "'";
}

enum class Language { kC, kPython, kJava };

// What a call returns, in words.
std::string result_text(const RequestRow &row, Language language) {
    const bool c = language == Language::kC;
    switch (row.reply) {
        case ReplyKind::kStatus:
            return "Returns the status byte";
        case ReplyKind::kSignedStatus:
            return c ? "Returns 1 on success, 0 on failure with the daemon's error number in errno"
                     : "The status is 1 on success, else the negated error number";
        case ReplyKind::kText:
            if (c) return "Returns 1 with the text, 0 when it is empty (not resolved)";
            return language == Language::kJava
                       ? "Returns the text, null when it is empty (not resolved)"
                       : "Returns the text, None when it is empty (not resolved)";
        case ReplyKind::kNone:
            break;
    }
    return "Sends the request; no reply comes and the connection ends";
}

// The request, what the call returns, what happens to the descriptor and
// whether the connection goes on.
std::string describe(const RequestRow &row, Language language) {
    std::string text = std::string(1, row.letter) + " " + row.name;
    if (*row.arguments != '\0') text += std::string(" ") + row.arguments;
    text += std::string(": ") + row.summary;
    if (text.back() != '?') text += ".";
    text += "\n" + result_text(row, language) + ".";
    if (row.descriptor != DescriptorRule::kNone) {
        text += std::string(" Descriptor: ") + descriptor_text(row.descriptor) +
                (language == Language::kC ? ", in *fd (else -1)." : ".");
    }
    return text + " Connection goes on: " + loop_text(row.loop) + ".";
}

// `text` with every line but the first preceded by `indent`.
std::string indented(const std::string &text, const std::string &indent) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += indent;
    }
    return out;
}

std::string c_parameters(const RequestRow &row) {
    std::string out = "tarn_connector_t *tcn";
    for (size_t i = 0; i < field_count(row); ++i) {
        out += row.fields[i] == 'S' ? ", const char *" : ", int32_t ";
        out += field_name(row, i);
    }
    if (row.descriptor != DescriptorRule::kNone) out += ", int *fd";
    if (row.reply == ReplyKind::kText) out += ", char *text, size_t size";
    return out;
}

std::string c_signature(const RequestRow &row) {
    return std::string("int tcn_req_") + row.name + "(" + c_parameters(row) + ")";
}

std::string c_prototypes() {
    std::string out;
    for (const RequestRow &row : request_rows()) {
        out += "/* " + indented(describe(row, Language::kC), " * ");
        if (row.reply == ReplyKind::kText)
            out += "\n * The text, with its zero byte, goes to `text` of `size` bytes.";
        out += " */\nTCN_API " + c_signature(row) + ";\n\n";
    }
    return out;
}

std::string c_definitions() {
    std::string out =
        "// Generated by tarn-client-gen from requests.def.\n"
        "#include \"exchange.h\"\n\n"
        "using tarn::connector::Argument;\n"
        "using tarn::connector::exchange;\n\n"
        "extern \"C\" {\n";
    for (const RequestRow &row : request_rows()) {
        const size_t n = field_count(row);
        out += "\n" + c_signature(row) + " {\n";
        std::string arguments = "nullptr";
        if (n > 0) {
            out += "    const Argument arguments[] = {";
            for (size_t i = 0; i < n; ++i) {
                const std::string name = field_name(row, i);
                out += i > 0 ? ", " : "";
                out += row.fields[i] == 'S' ? "{" + name + ", 0}" : "{nullptr, " + name + "}";
            }
            out += "};\n";
            arguments = "arguments";
        }
        const bool descriptor = row.descriptor != DescriptorRule::kNone;
        const bool text = row.reply == ReplyKind::kText;
        out += "    return exchange(tcn, " + letter_literal(row) + ", " + arguments + ", " +
               std::to_string(n) + ", {" + (descriptor ? "fd" : "nullptr") + ", " +
               (text ? "text, size" : "nullptr, 0") + "});\n}\n";
    }
    return out + "\n}  // extern \"C\"\n";
}

const char *reply_word(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::kStatus:
            return "status";
        case ReplyKind::kSignedStatus:
            return "signed";
        case ReplyKind::kText:
            return "text";
        case ReplyKind::kNone:
            break;
    }
    return "none";
}

const char *loop_word(LoopRule rule) {
    switch (rule) {
        case LoopRule::kAlways:
            return "always";
        case LoopRule::kWhenNonZero:
            return "nonzero";
        case LoopRule::kWhenOne:
            return "one";
        case LoopRule::kQuit:
            break;
    }
    return "never";
}

std::string python_methods() {
    std::string out =
        "# Generated by tarn-client-gen from requests.def: letter -> (name, fields,\n"
        "# reply, passes a descriptor, when the connection goes on).\n"
        "_ROWS = {\n";
    for (const RequestRow &row : request_rows()) {
        out += std::string("    ") + letter_literal(row) + ": ('" + row.name + "', '" + row.fields +
               "', '" + reply_word(row.reply) + "', " +
               (row.descriptor != DescriptorRule::kNone ? "True" : "False") + ", '" +
               loop_word(row.loop) + "'),\n";
    }
    out += "}\n\n\nclass Connection(_Connection):\n";
    out += "    \"\"\"A connection to tarn-connector-daemon: one method per request.\"\"\"\n";
    for (const RequestRow &row : request_rows()) {
        if (row.reply == ReplyKind::kNone) continue;  // close(), written by hand
        std::string parameters = "self", values;
        for (size_t i = 0; i < field_count(row); ++i) {
            parameters += ", " + field_name(row, i);
            values += field_name(row, i) + ", ";
        }
        std::string doc = describe(row, Language::kPython);
        if (row.descriptor != DescriptorRule::kNone)
            doc += "\nThe method returns (status, fd), fd an int or None.";
        out += "\n    def " + std::string(row.name) + "(" + parameters + "):\n";
        out += "        \"\"\"" + indented(doc, "        ") + "\"\"\"\n";
        out += "        return self._call(" + letter_literal(row) + ", (" + values + "))\n";
    }
    return out;
}

// `text` made safe for a Javadoc comment.
std::string javadoc_escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

// The word for field `i` in the row's arguments, e.g. "PATH".
std::string argument_word(const RequestRow &row, size_t i) {
    std::string words = row.arguments;
    for (size_t skip = 0; skip < i; ++skip) words.erase(0, words.find(' ') + 1);
    return words.substr(0, words.find(' '));
}

// The Java method of a row: its parameters in field order, gathered into
// the string and the integer fields for the one native call.
std::string java_methods() {
    std::string out;
    for (const RequestRow &row : request_rows()) {
        if (row.reply == ReplyKind::kNone) continue;  // close(), written by hand
        std::string parameters, strings, numbers;
        for (size_t i = 0; i < field_count(row); ++i) {
            const std::string name = field_name(row, i);
            const bool text = row.fields[i] == 'S';
            parameters +=
                (parameters.empty() ? "" : ", ") + std::string(text ? "String " : "int ") + name;
            std::string &list = text ? strings : numbers;
            list += (list.empty() ? "" : ", ") + name;
        }
        const bool descriptor = row.descriptor != DescriptorRule::kNone;
        const bool text = row.reply == ReplyKind::kText;
        std::string doc = javadoc_escaped(describe(row, Language::kJava));
        if (descriptor)
            doc +=
                "\nThe status and the file come back as a {@link FileReply}; close it, or the "
                "stream\ntaken from it.";
        const char *type = descriptor ? "FileReply" : text ? "String" : "int";
        const char *call = descriptor ? "passing" : text ? "text" : "status";
        std::string tags;
        for (size_t i = 0; i < field_count(row); ++i) {
            tags += "\n     * @param " + field_name(row, i) + " the field " +
                    argument_word(row, i) + " (" +
                    (row.fields[i] == 'S' ? "a string" : "an integer") + ")";
        }
        tags += std::string("\n     * @return ") + (descriptor ? "the status and the file"
                                                    : text     ? "the text, or null"
                                                    : row.reply == ReplyKind::kSignedStatus
                                                        ? "1, or the negated error number"
                                                        : "the status byte");
        out += "\n    /**\n     * " + indented(doc, "     * ") + "\n     *" + tags +
               "\n     * @throws IOException when no reply came (the connection has then "
               "ended)\n     */\n";
        out += std::string("    public ") + type + " " + row.name + "(" + parameters +
               ") throws IOException {\n";
        out += std::string("        return ") + call + "(" + letter_literal(row) +
               ", new String[] {" + strings + "}, new int[] {" + numbers + "});\n    }\n";
    }
    return out;
}

// The C call of every row, by letter, for the Java library's native side
// (jni_request.h): strings and integers each in the order of the row's fields.
std::string jni_definitions() {
    std::string out =
        "// Generated by tarn-client-gen from requests.def.\n"
        "#include \"jni_request.h\"\n\n"
        "namespace tarn::jni {\n\n"
        "int request(tarn_connector_t *tcn, char letter, const char *const *s, const int32_t "
        "*n,\n"
        "            int *fd, char *text, size_t size, int *status) {\n"
        "    switch (letter) {\n";
    for (const RequestRow &row : request_rows()) {
        std::string arguments = "tcn";
        size_t strings = 0, numbers = 0;
        for (size_t i = 0; i < field_count(row); ++i) {
            arguments += row.fields[i] == 'S' ? ", s[" + std::to_string(strings++) + "]"
                                              : ", n[" + std::to_string(numbers++) + "]";
        }
        if (row.descriptor != DescriptorRule::kNone) arguments += ", fd";
        if (row.reply == ReplyKind::kText) arguments += ", text, size";
        const char *result = row.reply == ReplyKind::kSignedStatus ? "signed_result" : "result";
        out += "        case " + letter_literal(row) + ":\n            return " + result +
               "(tcn_req_" + row.name + "(" + arguments + "), status);\n";
    }
    return out +
           "        default:\n"
           "            return EINVAL;\n"
           "    }\n"
           "}\n\n"
           "}  // namespace tarn::jni\n";
}

bool write_file(const char *path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Replaces the one `marker` in `text` by `replacement`; false when missing.
bool replace(std::string *text, const std::string &marker, const std::string &replacement) {
    const size_t at = text->find(marker);
    if (at == std::string::npos) return false;
    text->replace(at, marker.size(), replacement);
    return true;
}

// Fills the markers of a template for `mode` (header, python or java) into
// `text`; false when one is missing.
bool fill_template(const std::string &mode, std::string *text) {
    const bool header = mode == "header";
    const std::string methods = header             ? c_prototypes()
                                : mode == "python" ? python_methods()
                                                   : java_methods();
    if (!replace(text, header ? "@TARN_REQUEST_CALLS@" : "@TARN_REQUEST_METHODS@", methods) ||
        !replace(text, "@TARN_DAEMON_SOCKET@", tarn::paths::kDaemonSocket))
        return false;
    if (header) return true;
    if (!replace(text, "@TARN_MAX_PAYLOAD@", std::to_string(tarn::daemon::kMaxPayload)))
        return false;
    return mode != "python" || replace(text, "@TARN_DESCRIPTOR_BYTE@",
                                       std::string(1, tarn::daemon::kDescriptorMessageByte));
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    const bool templated = mode == "header" || mode == "python" || mode == "java";
    const bool plain = mode == "calls" || mode == "jni";
    if (!((templated && argc == 4) || (plain && argc == 3))) {
        std::fprintf(stderr, "usage: %s header|python|java TEMPLATE OUT | calls|jni OUT\n",
                     argv[0]);
        return 2;
    }
    std::string text;
    if (plain) {
        text = mode == "calls" ? c_definitions() : jni_definitions();
    } else if (!read_file(argv[2], &text)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[2]);
        return 1;
    } else if (!fill_template(mode, &text)) {
        std::fprintf(stderr, "%s: %s lacks a marker\n", argv[0], argv[2]);
        return 1;
    }
    const char *out = argv[argc - 1];
    if (!write_file(out, text)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], out);
        return 1;
    }
    return 0;
}
