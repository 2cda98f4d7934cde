// tarn_client: the client side of the daemon's protocol, for tests, the demo
// and administrators.
//
// A Connection talks to the daemon over its socket: it sends any request of
// the protocol (protocol.h) with typed arguments, encoded by its row's
// field list, reads the reply frame and, for a successful request that returns
// a descriptor, receives the descriptor.  It can also send arbitrary bytes,
// for testing how the daemon copes with broken input.  Frames are encoded and
// decoded by the daemon's own wire layer (wire.h).
#ifndef TARN_DAEMON_CLIENT_TARN_CLIENT_H
#define TARN_DAEMON_CLIENT_TARN_CLIENT_H

#include <string>
#include <vector>

#include "payload.h"
#include "protocol.h"
#include "tarn/unique_fd.h"

namespace tarn::client {

// The protocol's rows and payload values, as the client's callers use them.
using daemon::DescriptorRule;
using daemon::FieldValue;
using daemon::find_request_row;
using daemon::ReplyKind;
using daemon::request_rows;
using daemon::RequestRow;

// One reply from the daemon.
struct Reply {
    char letter = 0;
    std::string payload;  // the reply frame's payload
    UniqueFd descriptor;  // the descriptor passed after it, if any

    // The status byte: unsigned for most requests, signed (the negated error
    // number) for the create requests; -1 when the payload is empty.
    int status(const RequestRow &row) const;
    // Whether the request succeeded: a status byte of 1 (for `l` also 2, an
    // account other than the superuser's), for `y` a resolved path.
    bool succeeded(const RequestRow &row) const;
    // The reply frame exactly as it came over the wire.
    std::string frame() const;
};

enum class ReadResult {
    kReply,    // a reply was read
    kClosed,   // the daemon closed the connection instead of replying
    kTimeout,  // nothing came within the time given
    kError,    // a read failed, or the frame was malformed
};

class Connection {
  public:
    // Connects to the daemon's socket, or to `socket_path` when not null; on
    // failure the connection is not valid() and errno tells why.
    static Connection open(const char *socket_path = nullptr);

    Connection() = default;
    explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}

    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }

    // Sends the request `letter` with `arguments`, one per field of its field
    // list (missing trailing arguments are sent as nothing at all, so the
    // daemon reads them as empty strings and 0).  False when the letter is
    // outside the protocol, there are too many arguments, or the write failed.
    bool send(char letter, const std::vector<FieldValue> &arguments);

    // Sends one frame with `payload` as it is.  The send functions fail with
    // EPIPE (never a signal) when the daemon has closed the connection.
    bool send_frame(char letter, const std::string &payload);

    // Writes `bytes` as they are, with one write.
    bool send_raw(const std::string &bytes);

    // Reads the reply to the request `letter`, and the descriptor that
    // follows a reply of status 1 for the requests that pass one.  With a
    // non-negative `timeout_ms` gives up after that many milliseconds.
    ReadResult read_reply(char letter, Reply *reply, int timeout_ms = -1);

    // send() followed by read_reply().
    ReadResult call(char letter, const std::vector<FieldValue> &arguments, Reply *reply,
                    int timeout_ms = -1);

    // Reads until the daemon closes the connection; true when it did so
    // without sending anything more (a reset, which a daemon that closes with
    // request bytes unread causes, counts as closing).  False also when
    // nothing happened within a non-negative `timeout_ms`.
    bool wait_closed(int timeout_ms = -1);

  private:
    UniqueFd fd_;
};

// Turns command-line words into the arguments of `row`: integer fields
// accept decimal, octal with a leading 0 (modes: 0755) and hexadecimal with
// 0x.  Fewer words than fields are allowed (a short payload); more are not.
// False with a message in `*error` on a bad word.
bool parse_arguments(const RequestRow &row, const std::vector<std::string> &words,
                     std::vector<FieldValue> *arguments, std::string *error);

// One readable line describing `reply` to the request `row`.
std::string describe_reply(const RequestRow &row, const Reply &reply);

// `bytes` as space-separated two-digit hexadecimal numbers.
std::string hex_bytes(const std::string &bytes);

}  // namespace tarn::client

#endif  // TARN_DAEMON_CLIENT_TARN_CLIENT_H
