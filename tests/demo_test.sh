#!/bin/bash
# The demo session, run as the demo command runs it: every part must end
# well and the session must say it finished.  Its output only on failure.
set -uo pipefail
out=$("$TARN_SOURCE_DIR/scripts/demo-session.sh" 2>&1)
rc=$?
if [ "$rc" != 0 ] || [ "$(printf '%s\n' "$out" | tail -n 1)" != "demo finished" ]; then
    printf '%s\n' "$out"
    echo "FAIL: the demo ended with status $rc"
    exit 1
fi
echo "ok   the demo finished"
