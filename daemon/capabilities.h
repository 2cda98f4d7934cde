// The capabilities a connection process keeps: what it needs for the
// requests it serves and what the commands it runs need, and nothing else.
#ifndef TARN_DAEMON_CAPABILITIES_H
#define TARN_DAEMON_CAPABILITIES_H

#include <cstdint>

namespace tarn::daemon {

// The capabilities kept, as a mask of bits (1 << CAP_x): changing owners
// (chown), acting on files of other users (dac_override, dac_read_search,
// fowner, fsetid), taking a user's file-system identity (setuid, setgid),
// and sys_admin for the trusted attribute of snapshot links and the file
// system's own administration commands.
uint64_t connection_capabilities();

// Drops every capability outside connection_capabilities() from the
// bounding set (so no program the process runs gets it back) and from the
// effective, permitted and inheritable sets.  Capabilities the process does
// not hold are no error.  0, or -errno when a set could not be changed.
int drop_connection_capabilities();

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_CAPABILITIES_H
