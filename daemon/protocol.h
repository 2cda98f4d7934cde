// The requests of the daemon's protocol, as both ends read them.
//
// One row per request letter (requests.def): its name, the fields of its
// payload in order ('S' a string ending in a zero byte, 'I' a four-byte
// integer, most significant byte first), what the reply carries, what happens
// to the descriptor of a successful reply, whether the daemon reads another
// request afterwards, and whether the request may change the file system.  The daemon decodes
// payloads by these field lists and the client encodes its arguments by them, so the two ends
// cannot disagree about a payload.  The daemon's handler of each row is the one column only the
// daemon reads (request_table.h).
#ifndef TARN_DAEMON_PROTOCOL_H
#define TARN_DAEMON_PROTOCOL_H

#include <cstddef>
#include <string>
#include <vector>

namespace tarn::daemon {

// What the reply frame to a request carries.
enum class ReplyKind {
    kStatus,        // one status byte, 1 meaning success
    kSignedStatus,  // one status byte: 1 on success, else the negated error number
    kText,          // a text followed by one zero byte (an empty text on failure)
    kNone,          // no reply (only with LoopRule::kQuit)
};

// What happens to the descriptor of a reply of status 1.
enum class DescriptorRule {
    kNone,       // the request returns no descriptor
    kPassClose,  // passed to the client, then the daemon's copy is closed
    kPassKeep,   // passed to the client; the daemon's copy stays open until the
                 // connection process exits
};

// Whether the daemon reads another request on the connection after a reply.
enum class LoopRule {
    kAlways,       // whatever the result
    kWhenNonZero,  // when the result is not 0
    kWhenOne,      // only when the result is exactly 1
    kQuit,         // never: no reply is sent, the connection process exits with status 0
};

// Whether a request may change the file system.
enum class Effect {
    kReads,    // it only looks, or changes nothing beyond its own connection
    kChanges,  // it may create, change or remove files, links or snapshots
};

struct RequestRow {
    char letter;
    const char *name;       // e.g. "mkdirs"
    const char *fields;     // payload fields in order: 'S' string, 'I' integer
    const char *arguments;  // one word per field, for usage texts: "PATH MODE"
    ReplyKind reply;
    DescriptorRule descriptor;
    LoopRule loop;
    Effect effect;
    const char *summary;  // one line for usage texts
};

// The largest number of fields any request has.
inline constexpr size_t kMaxFields = 7;

// Every row, in letter order.
const std::vector<RequestRow> &request_rows();

// The row of `letter`, or null for a letter outside the protocol.
const RequestRow *find_request_row(char letter);

// The row called `name` (e.g. "mkdirs"), or null.
const RequestRow *find_request_row(const std::string &name);

// Whether the daemon reads another request on the connection after a reply
// whose status byte (or result) is `status`.
bool loop_goes_on(LoopRule rule, int status);

// The name of field `i` of `row`: its word of the arguments column in lower
// case ("path", "mode").
std::string field_name(const RequestRow &row, size_t i);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_PROTOCOL_H
