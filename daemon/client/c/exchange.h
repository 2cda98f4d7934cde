// The one request-and-reply step behind every generated call of the C
// interface (client.h): the calls only gather their arguments.
#ifndef TARN_DAEMON_CLIENT_C_EXCHANGE_H
#define TARN_DAEMON_CLIENT_C_EXCHANGE_H

#include <cstddef>
#include <cstdint>

#include "tarn-connector/client.h"

namespace tarn::connector {

// One argument of a call: `text` for a string field, `number` for an
// integer field.
struct Argument {
    const char *text;
    int32_t number;
};

// Where a call wants the parts of the reply that are not the status byte:
// `fd` for the requests that pass a descriptor, `text` and `size` for a text
// reply.  Null where the request has none.
struct ReplyOut {
    int *fd;
    char *text;
    size_t size;
};

// Sends the request `letter` with `count` arguments (every field of its row)
// over `tcn` and reads its reply into `out`; the result of the call as
// client.h describes it.
int exchange(tarn_connector_t *tcn, char letter, const Argument *arguments, size_t count,
             ReplyOut out);

}  // namespace tarn::connector

#endif  // TARN_DAEMON_CLIENT_C_EXCHANGE_H
