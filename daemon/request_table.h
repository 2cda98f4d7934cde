// The daemon's request table: the rows of the protocol (protocol.h) with the
// handler of each, all from one row per request in requests.def.
//
// The table is data.  The request loop (request_loop.h) looks a letter's row
// up, decodes the payload by the row's field list, calls the row's handler,
// sends its reply and applies the row's descriptor and loop rules.  The table
// depends on the operations' units for their handlers; they never depend on
// it.
#ifndef TARN_DAEMON_REQUEST_TABLE_H
#define TARN_DAEMON_REQUEST_TABLE_H

#include "protocol.h"
#include "reply.h"

namespace tarn::daemon {

// The handler of `row`, a row of request_rows(); null for `q` (the loop's
// own) and for a request this daemon does not serve.
Handler request_handler(const RequestRow &row);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_REQUEST_TABLE_H
