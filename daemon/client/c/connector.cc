// The C interface (client.h) on top of the C++ client: a connection is a
// tarn::client::Connection with the state the C calls add (the time limit,
// and whether the daemon still serves the connection).  Framing and the
// receipt of descriptors are the C++ client's.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "exchange.h"
#include "tarn_client.h"

struct tarn_connector {
    tarn::client::Connection conn;
    int timeout_ms = -1;
};

namespace tarn::connector {

namespace {

using client::Connection;
using client::ReadResult;
using client::Reply;
using daemon::DescriptorRule;
using daemon::find_request_row;
using daemon::loop_goes_on;
using daemon::ReplyKind;
using daemon::RequestRow;

int fail(int error) {
    errno = error;
    return -1;
}

// Ends the connection (the daemon has ended it, or it is out of step) and
// fails with `error`.
int end_with(tarn_connector_t *tcn, int error) {
    tcn->conn = Connection();
    return fail(error);
}

bool arguments_sound(const RequestRow &row, const Argument *arguments, size_t count, ReplyOut out) {
    if (count != std::strlen(row.fields)) return false;
    for (size_t i = 0; i < count; ++i) {
        if (row.fields[i] == 'S' && arguments[i].text == nullptr) return false;
    }
    if (row.descriptor != DescriptorRule::kNone && out.fd == nullptr) return false;
    if (row.reply == ReplyKind::kText && out.text == nullptr) return false;
    return true;
}

// The result of a text reply: 1 and the text in `out`, 0 for an empty text.
int text_result(const Reply &reply, ReplyOut out) {
    const size_t length = std::strlen(reply.payload.c_str());
    if (length + 1 > out.size) return fail(ERANGE);
    std::memcpy(out.text, reply.payload.c_str(), length + 1);
    return length > 0 ? 1 : 0;
}

int exchange_unguarded(tarn_connector_t *tcn, const RequestRow &row, const Argument *arguments,
                       size_t count, ReplyOut out) {
    if (out.fd != nullptr) *out.fd = -1;
    if (!tcn->conn.valid()) return fail(ENOTCONN);
    std::vector<daemon::FieldValue> values(count);
    for (size_t i = 0; i < count; ++i) {
        if (row.fields[i] == 'S') {
            values[i].text = arguments[i].text;
        } else {
            values[i].number = arguments[i].number;
        }
    }
    errno = 0;
    if (!tcn->conn.send(row.letter, values)) return end_with(tcn, errno != 0 ? errno : EPROTO);
    if (row.reply == ReplyKind::kNone) {
        tcn->conn = Connection();
        return 0;
    }

    Reply reply;
    errno = 0;
    switch (tcn->conn.read_reply(row.letter, &reply, tcn->timeout_ms)) {
        case ReadResult::kReply:
            break;
        case ReadResult::kClosed:
            return end_with(tcn, ECONNRESET);
        case ReadResult::kTimeout:
            // A reply may still come and would answer the next request.
            return end_with(tcn, ETIMEDOUT);
        case ReadResult::kError:
            return end_with(tcn, errno != 0 ? errno : EPROTO);
    }
    if (reply.letter != row.letter || reply.payload.empty()) return end_with(tcn, EPROTO);
    if (row.reply == ReplyKind::kText) return text_result(reply, out);

    const int status = reply.status(row);
    if (!loop_goes_on(row.loop, status)) tcn->conn = Connection();
    if (out.fd != nullptr && reply.descriptor) *out.fd = reply.descriptor.release();
    if (row.reply == ReplyKind::kSignedStatus && status != 1) {
        errno = status < 0 ? -status : EIO;
        return 0;
    }
    return status;
}

}  // namespace

int exchange(tarn_connector_t *tcn, char letter, const Argument *arguments, size_t count,
             ReplyOut out) {
    const RequestRow *row = find_request_row(letter);
    if (tcn == nullptr || row == nullptr || !arguments_sound(*row, arguments, count, out))
        return fail(EINVAL);
    // No exception may cross into a C caller: running out of memory is an
    // error of the call.
    try {
        return exchange_unguarded(tcn, *row, arguments, count, out);
    } catch (const std::bad_alloc &) {
        return end_with(tcn, ENOMEM);
    }
}

}  // namespace tarn::connector

extern "C" {

tarn_connector_t *tcn_open(const char *socket_path) {
    try {
        auto tcn = std::make_unique<tarn_connector>();
        tcn->conn = tarn::client::Connection::open(socket_path);
        if (!tcn->conn.valid()) return nullptr;
        return tcn.release();
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return nullptr;
    }
}

void tcn_close(tarn_connector_t *tcn) {
    // Taken back from the caller, who got it from tcn_open().
    std::unique_ptr<tarn_connector> owned(tcn);
}

void tcn_set_timeout(tarn_connector_t *tcn, int milliseconds) {
    if (tcn != nullptr) tcn->timeout_ms = milliseconds < 0 ? -1 : milliseconds;
}

int tcn_connected(const tarn_connector_t *tcn) {
    return tcn != nullptr && tcn->conn.valid() ? 1 : 0;
}

int tcn_fd(const tarn_connector_t *tcn) {
    return tcn != nullptr ? tcn->conn.fd() : -1;
}

}  // extern "C"
