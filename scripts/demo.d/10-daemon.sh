#!/bin/bash
# The daemon's service core: start-up, the caller check, and a session of
# plain path requests driven with the command-line client over one connection.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
sock=/var/run/norv_halvex_tcd
say() { echo "-- $*"; }
# The client's exit status is shown when a request failed (1) or the
# exchange did (3); the demo goes on.
client() {
    echo "   \$ tarn-connector-client $*"
    local rc=0
    "$bin/tarn-connector-client" "$@" 2>&1 | sed 's/^/     /' || rc=$?
    [ "$rc" = 0 ] || echo "     (exit status $rc)"
}

echo
echo "== tarn-connector-daemon: start-up and plain path requests"
say "the build stamp (-v) and the usage for an unknown option; neither starts the daemon"
"$bin/tarn-connector-daemon" -v | sed 's/^/   /'
"$bin/tarn-connector-daemon" -x 2>&1 | sed 's/^/   /' || true

say "start the daemon; it takes its own session and closes its standard descriptors"
"$bin/tarn-connector-daemon" &
daemon=$!
for _ in $(seq 200); do [ -S "$sock" ] && "$bin/tarn-connector-client" -q e / 2>/dev/null && break; sleep 0.05; done
ls -l "$sock" | sed 's/^/   /'
echo "   system log: $(grep -a 'Successfully started' "$SANDBOX_SYSLOG" | tail -n 1)"

work=/run/daemon-demo
say "one connection: login (mask 0 from now on), make a tree, test, link, resolve"
client l root m "$work/in/2024" 0777 e "$work/in/2024" e "$work/nothing" \
    s "$work/in/2024" "$work/latest" y "$work/latest/../2024/./"
ls -ld "$work/in" "$work/in/2024" | sed 's/^/   /'

say "open a file read-only; the daemon passes the descriptor, the client reads through it"
printf 'hello from the daemon demo\n' > "$work/in/2024/note.txt"
client -o o "$work/in/2024/note.txt"

say "chmod, then a rename onto another file system: the daemon falls back to mv"
client -x p "$work/in/2024/note.txt" 0600 r "$work/in/2024/note.txt" "$SANDBOX_SCRATCH/note.txt"
ls -l "$SANDBOX_SCRATCH/note.txt" | sed 's/^/   /'

say "a failed chmod is answered with 0, and then the daemon ends the connection"
client p "$work/missing" 0644 e /

say "callers other than root and the owner of /var/kqfs/hx are disconnected unanswered"
echo "   \$ setpriv --reuid=65534 --regid=65534 --clear-groups tarn-connector-client e /"
setpriv --reuid=65534 --regid=65534 --clear-groups "$bin/tarn-connector-client" e / 2>&1 \
    | sed 's/^/     /' || true

say "q closes the connection without a reply"
client q

say "stop the daemon"
kill "$daemon"
wait "$daemon" 2>/dev/null || true
rm -rf "$work"
