// The daemon's request table: what the connection process does per letter.
//
// The table is data.  Each row names a request letter, the handler that
// serves it, the rule by which the handler's result decides whether the
// request loop reads another request, and what happens to a descriptor the
// handler returns.  A handler gets the request's fields already decoded (by
// the field list of its letter in protocol.h), calls one operation and
// returns the reply; the request loop (request_loop.h) sends it, passes the
// descriptor, and applies the row's rules.  A row without a handler is a
// letter of the protocol whose operation this daemon does not serve yet: it is
// ignored like a letter outside the table.
//
// To serve a request: write `Reply handle_<verb>(const Fields &)` next to its
// operation, declare it in that unit's header, and put it into its row in
// request_table.cc.
#ifndef TARN_DAEMON_REQUEST_TABLE_H
#define TARN_DAEMON_REQUEST_TABLE_H

#include <string>

#include "payload.h"
#include "tarn/unique_fd.h"

// What a handler answers.
struct Reply {
    std::string payload;        // the payload of the reply frame
    int result = 0;             // what the row's rule looks at
    tarn::UniqueFd descriptor;  // an open descriptor for the client, if any
};

// A reply of one status byte (the low byte of `status`); `status` is also the
// result the row's rule looks at.
Reply status_reply(int status);

// The reply to an open of the `o`, `a` and `A` kind: `fd` is a descriptor or
// negative; status 1 with the descriptor, or 0.
Reply open_reply(int fd);

// The reply to a create of the `c` and `C` kind: `result` is a descriptor or
// the negated error number; status 1 with the descriptor, or the low byte of
// `result`.
Reply create_reply(int result);

using Handler = Reply (*)(const Fields &fields);

// Whether the request loop goes on after a reply.
enum class LoopRule {
    kAlways,       // whatever the result
    kWhenNonZero,  // when the result is not 0
    kWhenOne,      // only when the result is exactly 1
    kQuit,         // never: no reply is sent, the process exits with status 0
};

// What the request loop does with the descriptor of a reply of status 1.
enum class DescriptorRule {
    kNone,       // the request returns no descriptor
    kPassClose,  // pass it to the client, then close the daemon's copy
    kPassKeep,   // pass it to the client and keep the daemon's copy open until exit
};

struct RequestRow {
    char letter;
    Handler handler;  // null: not served (yet); the letter is ignored
    LoopRule loop;
    DescriptorRule descriptor;
};

// The row of `letter`, or null for a letter outside the table.
const RequestRow *find_request_row(char letter);

// Every row, in letter order.
const RequestRow *request_rows_begin();
const RequestRow *request_rows_end();

#endif  // TARN_DAEMON_REQUEST_TABLE_H
