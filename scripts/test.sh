#!/bin/bash
# The test command: installs what is missing, checks the format of the C and
# C++ sources, builds the normal, the
# AddressSanitizer+UndefinedBehaviorSanitizer and the ThreadSanitizer builds
# with warnings as errors, and runs the tests: every test under ASan+UBSan,
# the threaded ones under TSan, and every test in the normal build last, so
# that the run ends with CTest's summary; a short fuzzing run comes before
# that.  Run as root (tests that need root are skipped otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/check-format.sh
jobs=$(nproc)
for preset in asan tsan default; do
    scripts/build.sh "$preset" -DTARN_WERROR=ON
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
sanitized asan "every test under AddressSanitizer + UndefinedBehaviorSanitizer"
sanitized tsan "threaded tests under ThreadSanitizer" -L threads
# A short fuzzing run (scripts/fuzz.sh alone runs longer); the load test's
# short form is one of the tests below (scripts/load-test.sh alone runs the
# full size).
fuzzed=0
fuzz_line=$(scripts/fuzz.sh 5 | tail -n 1) || fuzzed=$?
echo "== $fuzz_line"
[ "$fuzzed" = 0 ] || { echo "== fuzzing: FAILED" >&2; exit 1; }
echo "== every test in the normal build"
ctest --preset default -j "$jobs"
