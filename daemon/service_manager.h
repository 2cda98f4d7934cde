// What a service manager such as systemd hands the daemon and expects back:
// the listening socket it may pass (socket activation, LISTEN_FDS and
// LISTEN_PID) and the readiness notification (NOTIFY_SOCKET).  Started
// otherwise, the daemon finds neither and binds its socket itself.
#ifndef TARN_DAEMON_SERVICE_MANAGER_H
#define TARN_DAEMON_SERVICE_MANAGER_H

#include <string>

#include "tarn/unique_fd.h"

namespace tarn::daemon {

// Takes the socket passed for this process, if any, and removes the
// variables that passed it from the environment (no child inherits them).
// True with `*fd` empty when none was passed; true with `*fd` holding it when
// one listening UNIX stream socket bound to `path` was passed; false with the
// reason in `*error` for anything else (passed descriptors are then closed).
// Called before the daemon closes the descriptors it inherited.
bool take_passed_socket(const char *path, tarn::UniqueFd *fd, std::string *error);

// True when a service manager waits for this process's readiness.
bool readiness_awaited();

// Tells the service manager, if one waits, that the daemon serves; removes
// NOTIFY_SOCKET from the environment.
void notify_ready();

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_SERVICE_MANAGER_H
