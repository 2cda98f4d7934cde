// Fuzz target: the client library's reply reader on arbitrary bytes from a
// daemon.
//
// The first byte chooses the request whose reply is awaited (also letters
// outside the protocol); the rest is what the daemon side sends before it
// closes.  Replies are read until the reader reports anything but a reply;
// each reply's status and description are taken as a client would.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol.h"
#include "tarn/unique_fd.h"
#include "tarn_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const char letter = static_cast<char>(data[0]);
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    tarn::UniqueFd daemon(sv[1]);
    tarn::client::Connection conn{tarn::UniqueFd(sv[0])};
    int buffer_size = 1 << 20;
    setsockopt(daemon.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    const ssize_t n = static_cast<ssize_t>(size - 1);
    if (write(daemon.get(), data + 1, size - 1) != n) return 0;
    daemon.reset();

    const tarn::daemon::RequestRow *shape = tarn::daemon::find_request_row(letter);
    for (int i = 0; i < 1000; ++i) {
        tarn::client::Reply reply;
        if (conn.read_reply(letter, &reply, 0) != tarn::client::ReadResult::kReply) break;
        if (shape != nullptr) {
            (void)reply.status(*shape);
            (void)tarn::client::describe_reply(*shape, reply);
        }
        (void)tarn::client::hex_bytes(reply.frame());
    }
    return 0;
}
