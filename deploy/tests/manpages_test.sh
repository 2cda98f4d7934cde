#!/bin/bash
# Every manual page renders with groff without a single warning, and the
# pages that list the protocol's requests name every request the client
# knows.
set -euo pipefail
man=$TARN_SOURCE_DIR/deploy/man
client=$TARN_BUILD_DIR/bin/tarn-connector-client
status=0
for page in "$man"/*.[1-8]; do
    out=$(groff -ww -man -z "$page" 2>&1) || true
    if [ -n "$out" ]; then
        echo "FAIL: $(basename "$page") renders with warnings:" >&2
        echo "$out" >&2
        status=1
    fi
done
# "  c create PATH ..." lines of the client's help.
mapfile -t requests < <("$client" -h | awk '/^Requests:/ { on = 1; next } /^[^ ]/ { on = 0 }
    on && /^  [^ ] [^ ]/ { print $1 " " $2 }')
[ ${#requests[@]} -gt 20 ] || { echo "FAIL: the client's help lists ${#requests[@]} requests" >&2; exit 1; }
for r in "${requests[@]}"; do
    letter=${r% *} name=${r#* }
    # tarn-connector-client.1: ".B "c create" ..."
    grep -q "^\.B \"$letter $name\"" "$man/tarn-connector-client.1" ||
        { echo "FAIL: tarn-connector-client.1 does not list $letter $name" >&2; status=1; }
    # tarn-connector-daemon.8: ".BR c "  path S, ..."
    grep -q "^\.BR $letter \"  " "$man/tarn-connector-daemon.8" ||
        { echo "FAIL: tarn-connector-daemon.8 does not describe $letter" >&2; status=1; }
done
exit $status
