#!/bin/bash
# The units under a running systemd: runtime copies of the built units that
# run the daemon of this build tree; the socket unit holds the socket, the
# service is ready once it serves, a client connecting across a restart is
# served, the units are stopped, and no process of them and no socket are
# left.  Skipped where systemd is not process 1 (containers, sandboxes) or
# where a daemon already serves the socket.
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
units=/run/systemd/system
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
cleanup() {
    systemctl stop "$name.service" "$name.socket" >/dev/null 2>&1 || true
    rm -f "$units/$name.service" "$units/$name.socket"
    systemctl daemon-reload || true
}
trap cleanup EXIT

sed -e "s#^ExecStart=.*#ExecStart=$bin/tarn-connector-daemon#" \
    -e "s#tarn-connector-daemon\.socket#$name.socket#g" \
    "$TARN_BUILD_DIR/deploy/tarn-connector-daemon.service" >"$units/$name.service"
cp "$TARN_BUILD_DIR/deploy/tarn-connector-daemon.socket" "$units/$name.socket"
systemctl daemon-reload
systemctl start "$name.service" || { systemctl status "$name.service" >&2 || true; fail "start failed"; }
[ "$(systemctl show -p ActiveState --value "$name.socket")" = active ] || fail "the socket unit is not active"
main=$(systemctl show -p MainPID --value "$name.service")
"$bin/tarn-connector-client" e / >/dev/null || fail "the daemon did not serve a client"

# A restart: systemd keeps the socket, nobody is refused.
systemctl restart "$name.service" &
for _ in 1 2 3 4 5 6 7 8 9 10; do
    "$bin/tarn-connector-client" e / >/dev/null || fail "a client was refused during a restart"
done
wait
[ "$(systemctl show -p MainPID --value "$name.service")" != "$main" ] || fail "the daemon was not restarted"
main=$(systemctl show -p MainPID --value "$name.service")

systemctl stop "$name.service" "$name.socket"
! kill -0 "$main" 2>/dev/null || fail "the daemon $main is still running"
[ "$(systemctl show -p ActiveState --value "$name.service")" = inactive ] || fail "the unit is not inactive"
[ ! -e "$sock" ] || fail "the socket is left"
echo "systemd test passed"
