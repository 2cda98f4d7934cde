#include "tarn_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tarn/fixed_paths.h"
#include "wire.h"

namespace tarn::client {

using daemon::encode_field;
using daemon::encode_frame;
using daemon::kMaxPayload;
using daemon::recv_fd;
using daemon::recv_message;

int Reply::status(const RequestRow &row) const {
    if (payload.empty()) return -1;
    if (row.reply == ReplyKind::kSignedStatus) return static_cast<signed char>(payload[0]);
    return static_cast<unsigned char>(payload[0]);
}

bool Reply::succeeded(const RequestRow &row) const {
    if (row.reply == ReplyKind::kText) return !payload.empty() && payload[0] != '\0';
    const int s = status(row);
    return s == 1 || (row.letter == 'l' && s == 2);
}

std::string Reply::frame() const {
    return encode_frame(letter, payload.data(), static_cast<int>(payload.size()));
}

Connection Connection::open(const char *socket_path) {
    if (socket_path == nullptr) socket_path = tarn::paths::kDaemonSocket;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const size_t length = std::strlen(socket_path);
    if (length == 0 || length >= sizeof addr.sun_path) {
        errno = length == 0 ? ENOENT : ENAMETOOLONG;
        return Connection();
    }
    std::memcpy(addr.sun_path, socket_path, length + 1);
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return Connection();
    if (connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        return Connection();
    }
    return Connection(std::move(fd));
}

bool Connection::send(char letter, const std::vector<FieldValue> &arguments) {
    const RequestRow *row = find_request_row(letter);
    if (row == nullptr || arguments.size() > std::strlen(row->fields)) return false;
    std::string payload;
    for (size_t i = 0; i < arguments.size(); ++i)
        encode_field(row->fields[i], arguments[i], &payload);
    return send_frame(letter, payload);
}

bool Connection::send_frame(char letter, const std::string &payload) {
    return send_raw(encode_frame(letter, payload.data(), static_cast<int>(payload.size())));
}

bool Connection::send_raw(const std::string &bytes) {
    // MSG_NOSIGNAL: a daemon that refused or dropped the connection gives
    // EPIPE here, not a signal that ends the client.
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
}

namespace {

// Waits until `fd` has something to read: 1, or 0 after `timeout_ms`, or -1.
int wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

}  // namespace

ReadResult Connection::read_reply(char letter, Reply *reply, int timeout_ms) {
    int ready = wait_readable(fd_.get(), timeout_ms);
    if (ready == 0) return ReadResult::kTimeout;
    if (ready < 0) return ReadResult::kError;
    // A daemon that closes with request bytes still unread resets the
    // connection; either way it closed without a reply.
    char peek;
    ssize_t peeked = recv(fd_.get(), &peek, 1, MSG_PEEK);
    if (peeked == 0 || (peeked < 0 && errno == ECONNRESET)) return ReadResult::kClosed;
    char buffer[kMaxPayload];
    int length = recv_message(fd_.get(), &reply->letter, buffer);
    if (length < 0) return ReadResult::kError;
    reply->payload.assign(buffer, static_cast<size_t>(length));
    reply->descriptor.reset();
    const RequestRow *row = find_request_row(letter);
    if (row != nullptr && row->descriptor != DescriptorRule::kNone && reply->status(*row) == 1) {
        reply->descriptor.reset(recv_fd(fd_.get()));
        if (!reply->descriptor) return ReadResult::kError;
    }
    return ReadResult::kReply;
}

ReadResult Connection::call(char letter, const std::vector<FieldValue> &arguments, Reply *reply,
                            int timeout_ms) {
    if (!send(letter, arguments)) return ReadResult::kError;
    return read_reply(letter, reply, timeout_ms);
}

bool Connection::wait_closed(int timeout_ms) {
    char byte;
    for (;;) {
        if (wait_readable(fd_.get(), timeout_ms) != 1) return false;
        ssize_t n = read(fd_.get(), &byte, 1);
        if (n == 0) return true;
        if (n < 0 && errno == EINTR) continue;
        // Closed with request bytes unread: a reset, still a silent close.
        return n < 0 && errno == ECONNRESET;
    }
}

bool parse_arguments(const RequestRow &row, const std::vector<std::string> &words,
                     std::vector<FieldValue> *arguments, std::string *error) {
    size_t nfields = std::strlen(row.fields);
    if (words.size() > nfields) {
        *error = std::string("too many arguments for ") + row.name;
        return false;
    }
    arguments->clear();
    for (size_t i = 0; i < words.size(); ++i) {
        FieldValue value;
        if (row.fields[i] == 'S') {
            value.text = words[i];
        } else {
            const char *text = words[i].c_str();
            char *end = nullptr;
            errno = 0;
            long long n = std::strtoll(text, &end, 0);
            if (*text == '\0' || *end != '\0' || errno != 0 || n < INT32_MIN || n > UINT32_MAX) {
                *error = "not an integer: \"" + words[i] + "\"";
                return false;
            }
            value.number = static_cast<int32_t>(static_cast<uint32_t>(n));
        }
        arguments->push_back(std::move(value));
    }
    return true;
}

std::string describe_reply(const RequestRow &row, const Reply &reply) {
    std::string line = std::string(1, row.letter) + " " + row.name + ": ";
    if (row.reply == ReplyKind::kText) {
        std::string text = reply.payload.substr(0, reply.payload.find('\0'));
        return line + (text.empty() ? "(not resolved)" : "\"" + text + "\"");
    }
    int status = reply.status(row);
    line += "status " + std::to_string(status);
    if (row.reply == ReplyKind::kSignedStatus && status < 0) {
        line += std::string(" (") + std::strerror(-status) + ")";
    }
    const bool snapshot_command = row.letter == 'h' || row.letter == 'H' || row.letter == 'I';
    if (snapshot_command && status == 2) line += " (the snapshot command failed)";
    if ((row.letter == 'h' || row.letter == 'H') && status == 3)
        line += " (the daemon does not run as the superuser)";
    if (reply.descriptor) line += ", descriptor received";
    return line;
}

std::string hex_bytes(const std::string &bytes) {
    std::string out;
    char two[4];
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        if (!out.empty()) out += ' ';
        out += two;
    }
    return out;
}

}  // namespace tarn::client
