#!/bin/bash
# Configures and builds one preset (default, asan or tsan) quietly; prints the
# compiler's output only when the build fails.  Extra arguments go to cmake's
# configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:-default}
shift || true
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake --preset "$preset" "$@" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "build ($preset) failed" >&2
    exit 1
fi
