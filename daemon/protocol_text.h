// The words the generators of documents and clients (tarn-protocol-doc,
// tarn-client-gen) use for the columns of the request table, and their file
// reading: one text for each rule wherever the table is written out.
#ifndef TARN_DAEMON_PROTOCOL_TEXT_H
#define TARN_DAEMON_PROTOCOL_TEXT_H

#include <fstream>
#include <sstream>
#include <string>

#include "protocol.h"

namespace tarn::daemon {

// What the reply carries, e.g. "status byte, signed".
inline const char *reply_text(ReplyKind kind) {
    switch (kind) {
        case ReplyKind::kStatus:
            return "status byte";
        case ReplyKind::kSignedStatus:
            return "status byte, signed";
        case ReplyKind::kText:
            return "text and a zero byte";
        case ReplyKind::kNone:
            break;
    }
    return "none";
}

// What happens to the descriptor, e.g. "after status 1".
inline const char *descriptor_text(DescriptorRule rule) {
    switch (rule) {
        case DescriptorRule::kPassClose:
            return "after status 1";
        case DescriptorRule::kPassKeep:
            return "after status 1; the daemon keeps its copy";
        case DescriptorRule::kNone:
            break;
    }
    return "no";
}

// When the connection goes on, e.g. "unless status 0".
inline const char *loop_text(LoopRule rule) {
    switch (rule) {
        case LoopRule::kAlways:
            return "always";
        case LoopRule::kWhenNonZero:
            return "unless status 0";
        case LoopRule::kWhenOne:
            return "only after status 1";
        case LoopRule::kQuit:
            break;
    }
    return "never: closed, no reply";
}

// The whole of the file at `path` into `*text`; false when it cannot be read.
inline bool read_file(const char *path, std::string *text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_PROTOCOL_TEXT_H
