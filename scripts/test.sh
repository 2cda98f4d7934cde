#!/bin/bash
# The test command: installs what is missing, checks the format of the C and
# C++ sources, builds the normal, the
# AddressSanitizer+UndefinedBehaviorSanitizer and the ThreadSanitizer builds
# (the last only what the threaded tests need) with warnings as errors, and
# runs the tests: every test under ASan+UBSan,
# the threaded ones under TSan, and every test in the normal build last, so
# that the run ends with CTest's summary; a short fuzzing run and a short MPI
# comparison run beside the sanitizer tests.  Run as root (tests that need root are skipped otherwise).
# pathhunt-mpi is built (TARN_MPI) and tested against pathhunt in the normal
# and the ASan build; not under TSan, which cannot see into Open MPI's
# uninstrumented shared-memory transport and would report it.
#
# Usage: scripts/test.sh [PRESET]
#   PRESET  default, asan or tsan: the format check, then the build and the
#           tests of that configuration only (no fuzzing run)
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
    "") presets="asan tsan default" ;;
    default | asan | tsan) presets=$1 ;;
    *) echo "usage: $0 [default | asan | tsan]" >&2; exit 2 ;;
esac
scripts/deps.sh
scripts/check-format.sh
jobs=$(nproc)
for preset in $presets; do
    scripts/build.sh "$preset" -DTARN_WERROR=ON -DTARN_MPI=ON
done
# A sanitizer run prints its one-line result; its whole output only on failure.
sanitized() {  # sanitized PRESET TITLE [CTEST ARGS...]
    local preset=$1 title=$2 log
    shift 2
    log=$(mktemp)
    if ctest --preset "$preset" -j "$jobs" --no-tests=ignore "$@" >"$log" 2>&1; then
        echo "== $title: $(grep -E 'tests passed|No tests were found' "$log" | tail -n 1)"
        rm -f "$log"
    else
        cat "$log"
        rm -f "$log"
        echo "== $title: FAILED" >&2
        exit 1
    fi
}
# The whole run: a short fuzzing run (scripts/fuzz.sh alone runs longer) and
# a few rounds of the randomized comparison of pathhunt-mpi with pathhunt
# (scripts/mpi-stress.sh alone runs more) go side by side with the sanitizer
# tests, which spend much of their time waiting on daemons, sandboxes and
# the races' clocks; their results are said after those.  The load test's
# short form is one of the tests (scripts/load-test.sh alone runs the full
# size).
side_log=""
if [ -z "${1:-}" ]; then
    side_log=$(mktemp -d)
    (
        rc=0
        scripts/fuzz.sh 5 >"$side_log/fuzz" 2>&1 || rc=$?
        echo "$rc" >"$side_log/fuzz.rc"
        rc=0
        scripts/mpi-stress.sh 6 >"$side_log/mpi" 2>&1 || rc=$?
        echo "$rc" >"$side_log/mpi.rc"
    ) &
    side=$!
fi
side_results() {
    wait "$side"
    echo "== $(tail -n 1 "$side_log/fuzz")"
    [ "$(cat "$side_log/fuzz.rc")" = 0 ] ||
        { cat "$side_log/fuzz" >&2; echo "== fuzzing: FAILED" >&2; exit 1; }
    echo "== $(tail -n 1 "$side_log/mpi")"
    [ "$(cat "$side_log/mpi.rc")" = 0 ] || { grep MISMATCH -A20 "$side_log/mpi" >&2; exit 1; }
    rm -rf "$side_log"
}
for preset in $presets; do
    case $preset in
        asan) sanitized asan "every test under AddressSanitizer + UndefinedBehaviorSanitizer" ;;
        tsan) sanitized tsan "threaded tests under ThreadSanitizer" -L threads ;;
        default)
            [ -z "$side_log" ] || side_results
            echo "== every test in the normal build"
            ctest --preset default -j "$jobs"
            ;;
    esac
done
