#!/bin/bash
# Load and faults against the real daemon in the sandbox.
#
# Usage: scripts/load-test.sh [CLIENTS [REQUESTS]]    (default 200 clients x 1000)
#
# Starts tarn-connector-daemon in a sandbox with a stand-in tarn file system
# and runs tarn-load-client against it: CLIENTS clients at once, each making
# REQUESTS mixed requests with every reply checked byte for byte, while
# clients are killed inside frames and while descriptors are on their way, a
# client at its descriptor limit receives a descriptor, and a client stays
# connected without sending.  Afterwards: the daemon still serves, no
# connection process or zombie is left, the daemon's descriptor count and
# resident memory are what they were before, it logged nothing, and nothing
# outside the test's tree changed.  Uses the build in $TARN_BUILD_DIR (default build/default).
#
# Ends with one line: "load: C clients x R requests, E errors, P leftover
# processes"; the status is 0 when E and P are 0 (77 when not run as root).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ "${1:-}" != --inner ]; then
    clients=${1:-200}
    requests=${2:-1000}
    case "$clients$requests" in *[!0-9]*) echo "usage: $0 [CLIENTS [REQUESTS]]" >&2; exit 2 ;; esac
    build=${TARN_BUILD_DIR:-$here/../build/default}
    build=$(cd "$build" && pwd)
    [ "$(id -u)" = 0 ] || { echo "load-test: needs root; skipping"; exit 77; }
    exec "$build/bin/sandbox" --user loader:3100:3100 --tarn tarn0:/var/tarn/fs0 --no-kqfsd -- \
        "$here/load-test.sh" --inner "$build" "$clients" "$requests"
fi

# Inside the sandbox.
build=$2 clients=$3 requests=$4
bin=$build/bin
sock=/var/run/norv_halvex_tcd
tree=/var/tarn/fs0/load
errors=0
fail() { echo "load-test: $*" >&2; errors=$((errors + 1)); }

# The state of everything outside the tree that a stray request could touch.
outside() {
    find /var/tarn/fs0 /run /var/kqfs /etc -path "$tree" -prune -o -path /run/load-test -prune \
        -o -printf '%p %y %m %U:%G %s %T@ %C@\n' 2>/dev/null | sort
}
connection_processes() { pgrep -P "$daemon" | wc -l; }
zombies() { ps -e -o stat= | grep -c '^Z' || true; }
fds() { find "/proc/$daemon/fd" -mindepth 1 | wc -l; }
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$daemon/status"; }
served() { "$bin/tarn-connector-client" -q e / >/dev/null 2>&1; }
settle() {  # waits until every connection process has ended
    for _ in $(seq 600); do
        [ "$(connection_processes)" = 0 ] && return 0
        sleep 0.1
    done
    return 1
}

"$bin/tarn-connector-daemon" </dev/null &
daemon=$!
for _ in $(seq 200); do [ -S "$sock" ] && served && break; sleep 0.05; done
served || { echo "load-test: the daemon did not start" >&2; exit 1; }
# A few connections first, so that the daemon's memory is what serving
# costs, not what its first fork happens to touch.
for _ in 1 2 3; do served; done
settle || true
mkdir -p /run/load-test "$tree"
before_outside=$(outside)
before_fds=$(fds)
before_rss=$(rss_kb)
before_log=$(wc -l <"$SANDBOX_SYSLOG")

rc=0
out=$("$bin/tarn-load-client" "$tree" "$clients" "$requests" loader) || rc=$?
echo "$out"
client_errors=$(sed -n 's/^errors //p' <<<"$out")
[ -n "$client_errors" ] || { client_errors=1; fail "the load client ended with status $rc"; }
errors=$((errors + client_errors))

served || fail "the daemon no longer serves"
settle || fail "connection processes left: $(pgrep -P "$daemon" | tr '\n' ' ')"
leftover=$(( $(connection_processes) + $(zombies) ))
after_fds=$(fds)
after_rss=$(rss_kb)
[ "$after_fds" = "$before_fds" ] || fail "daemon descriptors: $before_fds before, $after_fds after"
# The parent allocates nothing per connection; a page of stack or heap
# touched once is not growth.
[ "$after_rss" -le $((before_rss + 256)) ] ||
    fail "daemon memory: ${before_rss} kB before, ${after_rss} kB after"
if [ "$(outside)" != "$before_outside" ]; then
    fail "files outside $tree changed:"
    diff <(echo "$before_outside") <(outside) | head -n 20 >&2 || true
fi
# Serving logs nothing: the daemon writes to the system log only at start-up.
[ "$(wc -l <"$SANDBOX_SYSLOG")" = "$before_log" ] || fail "the daemon logged while serving"
echo "daemon: $before_fds descriptors, ${before_rss} kB before; $after_fds, ${after_rss} kB after"
kill "$daemon"
echo "load: $clients clients x $requests requests, $errors errors, $leftover leftover processes"
[ "$errors" = 0 ] && [ "$leftover" = 0 ]
