// The request loop of a connection process.
#ifndef TARN_DAEMON_REQUEST_LOOP_H
#define TARN_DAEMON_REQUEST_LOOP_H

namespace tarn::daemon {

// Serves the connection `fd` until it ends, one request after another, by the
// request table, then exits the process: status 0 after the request `q`,
// status 1 when a receive fails (the client closed the connection or sent a
// broken frame) or a reply's result ends the loop by its row's rule.  Letters
// outside the table, and letters of the table that are not served, are
// ignored without a reply.  Descriptors passed for `a` and `A` stay open in
// the process until it exits.
[[noreturn]] void child_communication(int fd);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_REQUEST_LOOP_H
