// The requests of the daemon's protocol, as both ends need to know them.
//
// One entry per request letter: its name, the fields of its payload in order
// ('S' a string ending in a zero byte, 'I' a four-byte integer, most
// significant byte first), what the reply carries, and whether a descriptor
// follows a successful reply.  The daemon decodes payloads by these field
// lists and the client encodes its arguments by them, so the two ends cannot
// disagree about a payload.  What the daemon does with each request is its
// request table (request_table.h).
#ifndef TARN_DAEMON_PROTOCOL_H
#define TARN_DAEMON_PROTOCOL_H

#include <cstddef>
#include <string>
#include <vector>

enum class ReplyKind {
    kStatus,        // one status byte, 1 meaning success
    kSignedStatus,  // one status byte: 1 on success, else the negated error number
    kText,          // a text followed by one zero byte (an empty text on failure)
    kNone,          // no reply: the daemon closes the connection
};

struct RequestSpec {
    char letter;
    const char *name;       // the request's verb, e.g. "mkdirs"
    const char *fields;     // payload fields in order: 'S' string, 'I' integer
    const char *arguments;  // one word per field, for usage texts: "PATH MODE"
    ReplyKind reply;
    bool passes_descriptor;  // a descriptor message follows a reply of status 1
    const char *summary;     // one line for usage texts
};

// The largest number of fields any request has.
inline constexpr size_t kMaxFields = 7;

// Every request, in letter order.
const std::vector<RequestSpec> &request_specs();

// The request of `letter`, or null for a letter outside the protocol.
const RequestSpec *find_request_spec(char letter);

// The request called `name` (its verb, e.g. "mkdirs"), or null.
const RequestSpec *find_request_spec(const std::string &name);

#endif  // TARN_DAEMON_PROTOCOL_H
