#include "audit.h"

#include <sys/socket.h>
#include <syslog.h>

#include <cstdio>
#include <string>

namespace tarn::daemon {

namespace {

bool audit_on = false;

// `text` in double quotes; quotes, backslashes and bytes that are no
// printable ASCII are written as \" \\ and \xHH.
void append_quoted(const char *text, std::string *out) {
    *out += '"';
    for (const char *p = text; *p != '\0'; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            *out += '\\';
            *out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            *out += hex;
        } else {
            *out += static_cast<char>(c);
        }
    }
    *out += '"';
}

// The audit line of the request `row` with `fields`, answered with `result`,
// from the peer with `uid` and `pid` (-1 each when unknown).
std::string audit_line(const RequestRow &row, const Fields &fields, int result, long uid,
                       long pid) {
    std::string line = "tarn-connector-daemon: audit uid=" + std::to_string(uid) +
                       " pid=" + std::to_string(pid) + " " + row.letter + " " + row.name;
    for (size_t i = 0; row.fields[i] != '\0'; ++i) {
        const std::string name = field_name(row, i);
        line += " " + name + "=";
        if (row.fields[i] == 'S') {
            append_quoted(fields.str(i), &line);
        } else if (name == "mode") {  // modes read best in octal
            char octal[16];
            std::snprintf(octal, sizeof octal, "%#o", static_cast<unsigned>(fields.num(i)));
            line += octal;
        } else {
            line += std::to_string(fields.num(i));
        }
    }
    return line + " result=" + std::to_string(result);
}

}  // namespace

void enable_audit() {
    audit_on = true;
}

bool audit_enabled() {
    return audit_on;
}

void audit_request(int fd, const RequestRow &row, const Fields &fields, int result) {
    ucred cred{};
    socklen_t len = sizeof cred;
    const bool known = getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0;
    const std::string line =
        audit_line(row, fields, result, known ? long{cred.uid} : -1L, known ? long{cred.pid} : -1L);
    syslog(LOG_INFO, "%s", line.c_str());
}

}  // namespace tarn::daemon
