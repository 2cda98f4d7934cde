#!/bin/bash
# tarn-connector-launcher inside the sandbox: started as a process-group
# leader, the way systemd starts a service's command, it brings up a daemon
# that serves a client (with -a, one that logs its changing requests); its
# stop path ends the daemon with its connection processes and leaves no
# process, PID file or socket behind; and it reports a daemon that fails or
# never gets ready.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
launcher=$bin/tarn-connector-launcher
daemon=$bin/tarn-connector-daemon
client=$bin/tarn-connector-client
sock=/var/run/norv_halvex_tcd
work=$SANDBOX_SCRATCH
pidfile=$work/daemon.pid

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
wait_for() {  # wait_for SECONDS COMMAND...: until COMMAND succeeds
    local end=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$end" ] || return 1
        sleep 0.05
    done
}
group_count() { pgrep -g "$1" | wc -l; }
group_has_two() { [ "$(group_count "$1")" -ge 2 ]; }

# Started as a group leader on its own, the daemon refuses: what the
# launcher is for.  It leaves a socket file behind, which the launcher must
# not take for a ready daemon.
rc=0
setsid --wait "$daemon" || rc=$?
[ "$rc" = 1 ] || fail "the daemon started as a group leader exited $rc, not 1"
grep -q 'Unable to create process group' "$SANDBOX_SYSLOG" || fail "no process-group message logged"
[ -S "$sock" ] || fail "expected the refused daemon's socket file"

for round in 1 2; do
    # Start, as a session and group leader like systemd's ExecStart; the
    # second time in the daemon's audit mode.
    audit=()
    [ "$round" = 2 ] && audit=(-a)
    setsid --wait "$launcher" "${audit[@]}" -p "$pidfile" "$daemon" ||
        fail "round $round: the launcher failed"
    pid=$(cat "$pidfile")
    [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] || fail "the daemon leads no session of its own"
    [ "$(stat -c '%u:%g %a' "$sock")" = "501:502 666" ] || fail "socket: $(stat -c '%u:%g %a' "$sock")"
    [ "$(grep -c 'Successfully started tarn connector daemon' "$SANDBOX_SYSLOG")" = "$round" ] ||
        fail "round $round: start notice missing"
    out=$("$client" m "$work/d" 0750 e "$work/d")
    [ -d "$work/d" ] || fail "the daemon did not serve: $out"
    if [ "$round" = 2 ]; then
        wait_for 10 grep -q "audit uid=0 pid=[0-9]* m mkdirs path=\"$work/d\" mode=0750 result=1" \
            "$SANDBOX_SYSLOG" || fail "launcher -a: the daemon logged no audit line"
    else
        ! grep -q ' audit ' "$SANDBOX_SYSLOG" || fail "an audit line without -a"
    fi

    # A client that holds a connection open: the append passes a descriptor
    # and the client copies standard input, a FIFO kept open, into it.
    rm -f "$work/in"
    mkfifo "$work/in"
    "$client" -t 0 -i a "$work/appended" <"$work/in" >/dev/null 2>&1 &
    holder=$!
    exec 3>"$work/in"
    wait_for 10 group_has_two "$pid" || fail "no connection process appeared"

    "$launcher" -s -p "$pidfile" || fail "round $round: stop failed"
    [ "$(group_count "$pid")" = 0 ] || fail "processes left in the daemon's group: $(pgrep -g "$pid")"
    ! kill -0 "$pid" 2>/dev/null || fail "the daemon is still there"
    [ ! -e "$pidfile" ] || fail "the PID file is left"
    [ ! -e "$sock" ] || fail "the socket is left"
    exec 3>&-
    wait "$holder" || true
    rm -rf "$work/d"
done

# Stopping with no PID file, or one that names a process that is no daemon:
# nothing is killed, nothing fails.
"$launcher" -s -p "$pidfile" || fail "stop without a PID file failed"
sleep 30 &
bystander=$!
echo "$bystander" >"$pidfile"
"$launcher" -s -p "$pidfile" || fail "stop with a foreign process id failed"
kill -0 "$bystander" || fail "the stop path killed a process that was no daemon"
kill "$bystander"
wait "$bystander" 2>/dev/null || true

# A daemon that ends before it serves, and one that never gets ready.
cat >"$work/never-ready" <<'SH'
#!/bin/sh
exec sleep 30
SH
chmod +x "$work/never-ready"
cases=(
    "/bin/false|exited with status 1 before it was ready|"
    "$work/missing|exited with status 127 before it was ready|"
    "$work/never-ready|was not ready within 1 seconds|-w 1"
)
for c in "${cases[@]}"; do
    IFS='|' read -r prog message options <<<"$c"
    rm -f "$pidfile"
    rc=0
    # shellcheck disable=SC2086
    err=$(setsid --wait "$launcher" $options -p "$pidfile" "$prog" 2>&1) || rc=$?
    [ "$rc" = 1 ] || fail "$prog: the launcher exited $rc, not 1"
    [[ $err == *"$message"* ]] || fail "$prog: said '$err'"
    [ ! -e "$pidfile" ] || fail "$prog: a PID file was written"
done
! pgrep -x sleep >/dev/null || fail "the daemon that never got ready is still running"
echo "launcher test passed"
