// Whether a daemon serves a UNIX stream socket, told by connecting to it.
// Shared by the daemon (which refuses to start beside a live one) and its
// launcher (which leaves a live daemon's socket alone).
#ifndef TARN_DAEMON_SOCKET_PROBE_H
#define TARN_DAEMON_SOCKET_PROBE_H

namespace tarn::daemon {

// True when a connection to the socket at `path` succeeds, or would once the
// listener's queue has room: something listens there.  False when there is
// no such file or nothing listens on it (a socket file left by a daemon that
// ended).  Never waits; the probe connection is closed at once.
bool socket_answers(const char *path);

}  // namespace tarn::daemon

#endif  // TARN_DAEMON_SOCKET_PROBE_H
