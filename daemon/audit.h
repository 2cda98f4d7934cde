// The daemon's audit mode: a line in the system log for every request that
// may change the file system.
//
// Off unless the daemon was started with -a.  The connection process that
// serves a request writes its line (LOG_INFO) before it sends the reply, so a
// change the client was told about is on record even when the client is gone
// by then: the peer's user and process id, the request's letter and name,
// every field of its payload and the result.  Field texts are written with
// control bytes, quotes and backslashes escaped, so a path cannot forge a
// line.  It costs one write to the system log per changing request.
#ifndef TARN_DAEMON_AUDIT_H
#define TARN_DAEMON_AUDIT_H

#include "payload.h"
#include "protocol.h"

namespace tarn::daemon {

// Turns the audit on for this process and the connection processes it forks
// from now on.
void enable_audit();

bool audit_enabled();

// Logs the audit line of a request served on the connection `fd`, whose
// peer's credentials it reads from the socket.
void audit_request(int fd, const RequestRow &row, const Fields &fields, int result);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_AUDIT_H
