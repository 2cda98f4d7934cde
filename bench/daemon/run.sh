#!/bin/bash
# Compares tarn-connector-daemon with the minimal server (min_server.c) side
# by side in one sandbox, both serving `e` requests for "/" to the checking
# load client (load_client.cc):
#   1. many requests on one connection: 8 clients x 1 connection x 10,000 `e`;
#   2. connection-heavy: 8 clients x 500 connections x 1 `e`;
#   3. connections/s of the daemon and the minimal server at 1, 8, 64 and 200
#      clients (connection-heavy, 2,000 connections in all), and the latency
#      of requests on one connection;
#   4. page faults per connection process (the children's minor faults as
#      their parent sees them after reaping, over 1,000 connections): the
#      figure that load on the machine does not blur;
#   5. the audit mode's cost: requests/s and latency of `p` requests (a
#      request that changes the file system) with and without -a.
# 1 and 2 are whole-command comparisons of the load client's run time with
# hyperfine (bench_compare in ../compare.sh: ROUNDS rounds, default 5, of
# RUNS runs, default 1, alternating); 3 prints the load client's own figures.  Every reply is
# checked byte for byte: a wrong or missing reply fails the run.
#
# Usage: bench/daemon/run.sh [BUILD_DIR]     (as root; default build/default,
#        configured with -DTARN_BENCH=ON)
# DAEMON=PATH benchmarks another build of the daemon (e.g. an older one).
set -euo pipefail
NEEDS="tarn-connector-daemon tarn-connector-client daemon_min_server daemon_load_client"
. "$(dirname "$0")/../sandboxed.sh"
. "$(dirname "$0")/../compare.sh"
daemon_sock=/var/run/norv_halvex_tcd
min_sock=$BENCH_WORK/min.sock

"${DAEMON:-$bin/tarn-connector-daemon}" &
daemon_pid=$!
"$bin/daemon_min_server" "$min_sock" &
min_pid=$!
export ROUNDS=${ROUNDS:-5} RUNS=${RUNS:-1} WARMUP=${WARMUP:-0}
for _ in $(seq 100); do
    [ -S "$daemon_sock" ] && [ -S "$min_sock" ] && break
    sleep 0.1
done
[ -S "$daemon_sock" ] && [ -S "$min_sock" ] || { echo "run.sh: the servers did not start" >&2; exit 1; }

load() { echo "$bin/daemon_load_client $1 -p / -e 1 $2"; }

echo "== $(load_note), $ROUNDS rounds x $RUNS runs"
for t in "1. many requests (8 x 1 x 10,000)|-c 8 -n 1 -r 10000" \
         "2. connection-heavy (8 x 500 x 1)|-c 8 -n 500 -r 1"; do
    bench_compare "${t%%|*}" daemon "$(load "$daemon_sock" "${t#*|}")" \
        minimal "$(load "$min_sock" "${t#*|}")"
done
echo "3. connections/s (2,000 connections of one request each):"
for c in 1 8 64 200; do
    for side in daemon minimal; do
        sock=$daemon_sock
        [ "$side" = minimal ] && sock=$min_sock
        line=$($(load "$sock" "-c $c -n $((2000 / c)) -r 1"))
        echo "   $c clients, $side: $line" | sed 's/ connections=.*connections_per_s=/ connections\/s=/'
    done
done
echo "   latency, 8 clients x 10,000 requests on one connection:"
for side in daemon minimal; do
    sock=$daemon_sock
    [ "$side" = minimal ] && sock=$min_sock
    echo "   $side: $($(load "$sock" "-c 8 -n 1 -r 10000"))"
done
# cminflt: the minor faults of a process's reaped children (/proc/PID/stat).
cminflt() { awk '{ print $11 }' "/proc/$1/stat"; }
echo "4. page faults per connection process (1,000 connections):"
for side in daemon minimal; do
    sock=$daemon_sock pid=$daemon_pid
    [ "$side" = minimal ] && sock=$min_sock pid=$min_pid
    before=$(cminflt "$pid")
    $(load "$sock" "-c 4 -n 250 -r 1") > /dev/null
    sleep 0.5  # the last children are reaped
    echo "   $side: $(awk -v a="$before" -v b="$(cminflt "$pid")" 'BEGIN { printf "%.1f", (b - a) / 1000 }')"
done
# The audit mode (-a): one line in the system log per changing request.  The
# daemon is started again without and with -a, three times each, and serves
# `p` requests (chmod, a changing request) to the same clients.
echo "5. the audit mode, 8 clients x 5,000 p requests on one connection:"
# stop_daemon: the daemon and its connection processes (its session) are gone,
# so the socket file is free for the next one.
stop_daemon() {
    kill "$daemon_pid"
    wait "$daemon_pid" 2>/dev/null || true
    while pgrep -s "$daemon_pid" > /dev/null; do sleep 0.05; done
}
stop_daemon
touch "$BENCH_WORK/chmod-me"
for _ in 1 2 3; do
    for audit in "" -a; do
        "${DAEMON:-$bin/tarn-connector-daemon}" $audit &
        daemon_pid=$!
        for _ in $(seq 100); do
            "$bin/tarn-connector-client" -q e / 2>/dev/null && break
            sleep 0.05
        done
        echo "   daemon ${audit:-(no -a)}: $("$bin/daemon_load_client" "$daemon_sock" \
            -c 8 -n 1 -r 5000 -p "$BENCH_WORK/chmod-me" -m 0644 -e 1)"
        stop_daemon
    done
done
