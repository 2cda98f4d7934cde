#!/bin/bash
# Runs the library's walk benchmark inside the sandbox (as root, so that
# directories open by file handle) on the scratch disk.
# Usage: bench/libtarn/run.sh [build-dir [rounds]]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}
exec "$build/bin/sandbox" -- "$build/bin/libtarn_walk_bench" "" "${2:-9}"
