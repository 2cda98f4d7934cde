// Fuzz target: the daemon's frame receiver and the request loop's field
// unpacking on arbitrary bytes from a client.
//
// The bytes go into one end of a socket pair as a client would send them;
// the other end is read frame by frame with recv_message into a zeroed
// buffer of the request loop's size, and every frame whose letter is a
// request is unpacked by that request's field list, as the request loop does
// before it calls a handler.  Every string field is read to its end, so a
// field that ran past the buffer would be seen by AddressSanitizer.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "payload.h"
#include "protocol.h"
#include "tarn/unique_fd.h"
#include "wire.h"

using namespace tarn::daemon;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    tarn::UniqueFd client(sv[0]), daemon(sv[1]);
    int buffer_size = 1 << 20;
    setsockopt(client.get(), SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof buffer_size);
    if (write(client.get(), data, size) != static_cast<ssize_t>(size)) return 0;
    client.reset();  // the client is gone after its bytes

    std::array<char, kMaxPayload + 1> buffer;
    for (;;) {
        buffer.fill(0);
        char letter = 0;
        const int length = recv_message(daemon.get(), &letter, buffer.data());
        if (length < 0) break;
        if (length > kMaxPayload) abort();
        const RequestRow *shape = find_request_row(letter);
        if (shape == nullptr) continue;
        const Fields fields = decode_fields(shape->fields, buffer.data(), buffer.size());
        size_t total = 0;
        for (size_t i = 0; shape->fields[i] != '\0'; ++i) {
            if (shape->fields[i] != 'S') continue;
            const size_t n = std::strlen(fields.str(i));
            if (n > static_cast<size_t>(kMaxPayload)) abort();
            total += n;
        }
        (void)total;
    }
    return 0;
}
