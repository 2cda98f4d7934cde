#!/bin/bash
# Runs the library's walk benchmark inside the sandbox (as root, so that
# directories open by file handle) on the scratch disk: medians of REPS
# repetitions (default 9) of each walk, and the ratio library / plain.
# Usage: bench/libtarn/run.sh [BUILD_DIR]   (configured with -DTARN_BENCH=ON)
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/../.." && pwd)/build/default}
"$build/bin/sandbox" -- "$build/bin/libtarn_walk_bench" --benchmark_repetitions="${REPS:-9}" \
    --benchmark_report_aggregates_only=true --benchmark_format=json 2>/dev/null |
    jq -r '[.benchmarks[] | select(.aggregate_name == "median") | {(.run_name): .real_time}] | add
        | "library \(.BM_WalkLibrary | round) ms, plain \(.BM_WalkPlain | round) ms (medians), ratio \(.BM_WalkLibrary / .BM_WalkPlain * 100 | round / 100)"'
