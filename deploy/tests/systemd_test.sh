#!/bin/bash
# The service unit under a running systemd: a runtime copy of the built unit
# that runs the launcher and daemon of this build tree is started, a client
# is served, the unit is stopped, and no process of it, no PID file and no
# socket are left.  Skipped where systemd is not process 1 (containers,
# sandboxes) or where a daemon already serves the socket.
set -euo pipefail
if [ "$(id -u)" != 0 ] || [ ! -d /run/systemd/system ] || [ "$(cat /proc/1/comm)" != systemd ]; then
    echo "systemd is not process 1 here (or not root); skipping" >&2
    exit 77
fi
sock=/var/run/norv_halvex_tcd
if [ -e "$sock" ]; then
    echo "$sock exists: a daemon may be serving it; skipping" >&2
    exit 77
fi
bin=$TARN_BUILD_DIR/bin
name=tarn-connector-daemon-test-$$
unit=/run/systemd/system/$name.service
pidfile=/run/$name.pid
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cleanup() {
    systemctl stop "$name.service" >/dev/null 2>&1 || true
    rm -f "$unit"
    systemctl daemon-reload || true
}
trap cleanup EXIT

sed -e "s#[^ =]*/tarn-connector-launcher#$bin/tarn-connector-launcher#g" \
    -e "s#[^ ]*/tarn-connector-daemon\$#$bin/tarn-connector-daemon#" \
    -e "s#/run/tarn-connector-daemon.pid#$pidfile#g" \
    "$TARN_BUILD_DIR/deploy/tarn-connector-daemon.service" >"$unit"
systemctl daemon-reload
systemctl start "$name.service" || { systemctl status "$name.service" >&2 || true; fail "start failed"; }
main=$(systemctl show -p MainPID --value "$name.service")
[ "$main" = "$(cat "$pidfile")" ] || fail "MainPID $main is not the PID file's $(cat "$pidfile")"
"$bin/tarn-connector-client" e / >/dev/null || fail "the daemon did not serve a client"

systemctl stop "$name.service"
! kill -0 "$main" 2>/dev/null || fail "the daemon $main is still running"
[ "$(systemctl show -p ActiveState --value "$name.service")" = inactive ] || fail "the unit is not inactive"
[ ! -e "$pidfile" ] && [ ! -e "$sock" ] || fail "the PID file or the socket is left"
echo "systemd test passed"
