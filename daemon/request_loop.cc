#include "request_loop.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "audit.h"
#include "protocol.h"
#include "request_table.h"
#include "wire.h"

namespace tarn::daemon {

namespace {

// Serves requests until one ends the loop; true when that was `q`.
bool serve(int fd) {
    // The payload and at least one zero byte after it, all zero before every
    // receive, so that fields past the payload read as empty strings and 0.
    // Static (zero when the process starts: the loop runs once in each
    // connection process) and cleared only as far as the last payload
    // reached, so that a connection touches no more of it than it fills.
    static std::array<char, kMaxPayload + 1> buffer;
    size_t dirty = 0;
    // Descriptors of `a` and `A`, kept until the process exits.
    std::vector<UniqueFd> kept;
    for (;;) {
        std::fill_n(buffer.begin(), dirty, 0);
        char letter = 0;
        const int length = recv_message(fd, &letter, buffer.data());
        if (length < 0) return false;
        dirty = static_cast<size_t>(length);
        const RequestRow *row = find_request_row(letter);
        if (row == nullptr) continue;
        if (row->loop == LoopRule::kQuit) return true;
        Handler handler = request_handler(*row);
        if (handler == nullptr) continue;
        const Fields fields = decode_fields(row->fields, buffer.data(), buffer.size());
        Reply reply = handler(fields);
        // On record before the client hears of it.
        if (row->effect == Effect::kChanges && audit_enabled())
            audit_request(fd, *row, fields, reply.result);
        // A failed write is noticed by the next receive.
        send_message(fd, letter, reply.payload.data(), static_cast<int>(reply.payload.size()));
        bool success = reply.payload.size() == 1 && reply.payload[0] == 1;
        if (row->descriptor != DescriptorRule::kNone && success && reply.descriptor) {
            send_fd(fd, reply.descriptor.get());
            if (row->descriptor == DescriptorRule::kPassKeep)
                kept.push_back(std::move(reply.descriptor));
        }
        if (!loop_goes_on(row->loop, reply.result)) return false;
    }
}

}  // namespace

void child_communication(int fd) {
    bool quit = serve(fd);
    close(fd);
    _exit(quit ? 0 : 1);
}

}  // namespace tarn::daemon
