#!/bin/bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehavior-
# Sanitizer) in build/fuzz and runs each for SECONDS (default 60), one after
# another, from the seed corpus in tests/fuzz/corpus/<target>.  With RUNS, a
# target also stops after that many executions.  New inputs go to
# build/fuzz/corpus, findings to build/fuzz/findings; the seed corpus in the
# repository is only read.  Installs what it needs (scripts/deps.sh fuzz).
#
# Usage: scripts/fuzz.sh [SECONDS [RUNS]]
# Ends with one line: "fuzz: N targets, M executions, K crashes"; the status
# is 0 when nothing crashed.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
runs=${2:-}
case "$seconds$runs" in *[!0-9]*|"") echo "usage: scripts/fuzz.sh [SECONDS [RUNS]]" >&2; exit 2 ;; esac
scripts/deps.sh fuzz
build=build/fuzz
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTARN_SANITIZE=fuzzer &&
       cmake --build "$build" --target fuzzers; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: the targets do not build" >&2
    exit 1
fi
targets=()
for src in tests/fuzz/*_fuzz.cc; do
    targets+=("$(basename "$src" .cc)")
done
total_runs=0
crashes=0
for t in "${targets[@]}"; do
    corpus="$build/corpus/$t"
    findings="$build/findings/$t"
    mkdir -p "$corpus" "$findings"
    args=(-max_total_time="$seconds" -print_final_stats=1 -max_len=65536 -timeout=60
          -rss_limit_mb=2048 -artifact_prefix="$findings/")
    [ -n "$runs" ] && args+=(-runs="$runs")
    before=$(find "$findings" -type f | wc -l)
    rc=0
    "$build/bin/$t" "${args[@]}" "$corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    found=$(( $(find "$findings" -type f | wc -l) - before ))
    if [ "$rc" != 0 ] && [ "$found" = 0 ]; then
        found=1  # it stopped on something that left no input behind
    fi
    if [ "$found" != 0 ]; then
        grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$log" | head -n 5 >&2 || true
        echo "fuzz: $t: $found finding(s) in $findings" >&2
    fi
    echo "$t: ${n:-0} executions in at most ${seconds}s, $found crashes"
    total_runs=$((total_runs + ${n:-0}))
    crashes=$((crashes + found))
done
echo "fuzz: ${#targets[@]} targets, $total_runs executions, $crashes crashes"
[ "$crashes" = 0 ]
