#!/bin/bash
# burst_test.sh PYTHON_DIR: clients that come at once are all served, both
# when the daemon binds its own socket (started through the launcher) and
# when a service manager holds the socket and passes it
# (systemd-socket-activate, where installed); and the Python client waits
# for room in a full queue within its timeout.  See burst_test.py.
set -euo pipefail
here=$(dirname "$0")
bin=$TARN_BUILD_DIR/bin
burst=(/usr/bin/python3 "$here/burst_test.py" "$1")

"${burst[@]}"

"$bin/tarn-connector-launcher" "$bin/tarn-connector-daemon"
rc=0
"${burst[@]}" "$(head -1 /run/tarn-connector-daemon.pid)" || rc=$?
"$bin/tarn-connector-launcher" -s
[ "$rc" = 0 ] || exit "$rc"

activate=/usr/bin/systemd-socket-activate
if [ ! -x "$activate" ]; then
    echo "no $activate: the socket-activated start is not tried"
    exit 0
fi
socket=/var/run/norv_halvex_tcd
rm -f "$socket"
# It holds the socket, and becomes the daemon at the first connection.
"$activate" -l "$socket" "$bin/tarn-connector-daemon" 2>/dev/null &
manager=$!
trap 'kill "$manager" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
    [ -S "$socket" ] && break
    sleep 0.05
done
"${burst[@]}" "$manager"
