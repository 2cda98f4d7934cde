// What a request handler answers, and the small builders every handler uses.
//
// A handler gets the request's fields already decoded (payload.h), calls one
// operation and returns a Reply; the request loop (request_loop.h) sends it,
// passes the descriptor and applies the request's loop rule (protocol.h).
// The operations' units include this header only; the request table includes
// theirs.
#ifndef TARN_DAEMON_REPLY_H
#define TARN_DAEMON_REPLY_H

#include <string>

#include "payload.h"
#include "tarn/unique_fd.h"

namespace tarn::daemon {

struct Reply {
    std::string payload;  // the payload of the reply frame
    int result = 0;       // what the request's loop rule looks at
    UniqueFd descriptor;  // an open descriptor for the client, if any
};

using Handler = Reply (*)(const Fields &fields);

// A reply of one status byte (the low byte of `status`); `status` is also the
// result the loop rule looks at.
Reply status_reply(int status);

// The reply to an open of the `o`, `a` and `A` kind: `fd` is a descriptor or
// negative; status 1 with the descriptor, or 0.
Reply open_reply(int fd);

// The reply to a create of the `c` and `C` kind: `result` is a descriptor or
// the negated error number; status 1 with the descriptor, or the low byte of
// `result`.
Reply create_reply(int result);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_REPLY_H
