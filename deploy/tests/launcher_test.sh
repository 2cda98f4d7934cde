#!/bin/bash
# tarn-connector-launcher inside the sandbox: started as a process-group
# leader, the way a service manager starts a command, it brings up a daemon
# that serves a client (with -a, one that logs its changing requests) and
# records the daemon's process id, start time and program; a second start,
# by the launcher or by hand, is refused and leaves the serving daemon
# alone; its stop path ends the daemon with its connection processes and
# leaves no process, PID file or socket behind, and never signals a process
# the PID file does not record; and it reports a daemon that fails or never
# gets ready.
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
# launcher is for.  It says so on standard error as well as in the log, and
# takes its socket file with it.
rc=0
err=$(setsid --wait "$daemon" 2>&1) || rc=$?
[ "$rc" = 1 ] || fail "the daemon started as a group leader exited $rc, not 1"
[[ $err == *"tarn-connector-daemon: Unable to create process group"* ]] ||
    fail "the group leader's refusal said '$err' on standard error"
grep -q 'Unable to create process group' "$SANDBOX_SYSLOG" || fail "no process-group message logged"
[ ! -e "$sock" ] || fail "the refused daemon left its socket file"

for round in 1 2; do
    # Start, as a session and group leader like systemd's ExecStart; the
    # second time in the daemon's audit mode.
    audit=()
    [ "$round" = 2 ] && audit=(-a)
    setsid --wait "$launcher" "${audit[@]}" -p "$pidfile" "$daemon" ||
        fail "round $round: the launcher failed"
    pid=$(head -1 "$pidfile")
    [ "$(ps -o sid= -p "$pid" | tr -d ' ')" = "$pid" ] || fail "the daemon leads no session of its own"
    # The record: process id, start time (field 22 of its stat), program.
    start_time=$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f20)
    [ "$(sed -n 2,3p "$pidfile")" = "$start_time
$daemon" ] || fail "the PID file records '$(cat "$pidfile")'"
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

    if [ "$round" = 1 ]; then
        # A second daemon is refused while this one serves: by the launcher
        # (by its record, and by the socket with another PID file) and by the
        # daemon itself, which leaves the live socket alone.
        for second in "$launcher -p $pidfile $daemon|already runs (process $pid)" \
            "$launcher -p $work/other.pid $daemon|a daemon already serves $sock" \
            "$daemon|tarn-connector-daemon: a daemon already serves $sock"; do
            IFS='|' read -r command message <<<"$second"
            rc=0
            # shellcheck disable=SC2086
            err=$(setsid --wait $command 2>&1) || rc=$?
            [ "$rc" = 1 ] || fail "a second start ($command) exited $rc, not 1"
            [[ $err == *"$message"* ]] || fail "a second start ($command) said '$err'"
        done
        [ ! -e "$work/other.pid" ] || fail "the refused launcher wrote its PID file"
        kill -0 "$pid" || fail "a second start ended the first daemon"
        [ "$(head -1 "$pidfile")" = "$pid" ] || fail "a second start changed the PID file"
        "$client" e / >/dev/null || fail "the first daemon's socket no longer serves"
    fi

    "$launcher" -s -p "$pidfile" || fail "round $round: stop failed"
    [ "$(group_count "$pid")" = 0 ] || fail "processes left in the daemon's group: $(pgrep -g "$pid")"
    ! kill -0 "$pid" 2>/dev/null || fail "the daemon is still there"
    [ ! -e "$pidfile" ] || fail "the PID file is left"
    [ ! -e "$sock" ] || fail "the socket is left"
    exec 3>&-
    wait "$holder" || true
    rm -rf "$work/d"
done

# Stopping with no PID file: nothing to do.  With a stale one whose process
# id now belongs to an unrelated session leader (another start time, or
# another program), or with a bare process id that tells nothing about whose
# it is: that session is left alone.  A stale record does not stop a start.
"$launcher" -s -p "$pidfile" || fail "stop without a PID file failed"
setsid sleep 30 &
wait_for 10 test "$(ps -o sid= -p $! | tr -d ' ')" = "$!" || fail "no session leader to stand by"
bystander=$!
bystander_start=$(sed 's/.*) //' "/proc/$bystander/stat" | cut -d' ' -f20)
for stale in "$bystander|1|$daemon|0" "$bystander|$bystander_start|$daemon|0" \
    "$bystander|$bystander_start|$(readlink /proc/$bystander/exe)x|0" "$bystander|||1"; do
    IFS='|' read -r spid sstart sexe want <<<"$stale"
    if [ -n "$sstart" ]; then printf '%s\n%s\n%s\n' "$spid" "$sstart" "$sexe"; else echo "$spid"; fi >"$pidfile"
    rc=0
    "$launcher" -s -p "$pidfile" 2>/dev/null || rc=$?
    [ "$rc" = "$want" ] || fail "stop with the record '$stale' exited $rc, not $want"
    kill -0 "$bystander" || fail "stop with the record '$stale' killed an unrelated session leader"
done
printf '%s\n1\n%s\n' "$bystander" "$daemon" >"$pidfile"
setsid --wait "$launcher" -p "$pidfile" "$daemon" || fail "a stale record stopped the start"
[ "$(head -1 "$pidfile")" != "$bystander" ] || fail "the stale record was kept"
"$launcher" -s -p "$pidfile" || fail "stop after a stale record failed"
kill -0 "$bystander" || fail "an unrelated session leader was killed"

# The PID file may lie in a directory another user can write.  A record she
# wrote (a file not root's) is never believed, even one that names a live
# session leader exactly; links she plants at the PID file and beside it are
# replaced, never written through.
printf '%s\n%s\n%s\n' "$bystander" "$bystander_start" "$(readlink /proc/$bystander/exe)" >"$pidfile"
chown 501:502 "$pidfile"
rc=0
"$launcher" -s -p "$pidfile" 2>/dev/null || rc=$?
[ "$rc" = 1 ] || fail "stop with another user's record exited $rc, not 1"
kill -0 "$bystander" || fail "another user's record had a session leader killed"
echo "root's" >"$work/victim"
rm -f "$pidfile"
ln -s "$work/victim" "$pidfile"
ln -s "$work/victim" "$pidfile.new"
setsid --wait "$launcher" -p "$pidfile" "$daemon" || fail "a link at the PID file stopped the start"
[ "$(cat "$work/victim")" = "root's" ] || fail "the launcher wrote through a link"
[ -f "$pidfile" ] && [ ! -L "$pidfile" ] && [ "$(stat -c %u "$pidfile")" = 0 ] ||
    fail "the PID file is no new file of root's"
"$launcher" -s -p "$pidfile" || fail "stop after links at the PID file failed"
rm -f "$pidfile.new"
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
