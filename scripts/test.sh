#!/bin/bash
# The test command: installs what is missing, checks the format of the C and
# C++ sources, builds the normal, the
# AddressSanitizer+UndefinedBehaviorSanitizer and the ThreadSanitizer builds
# (the last only what the threaded tests need) with warnings as errors, and
# runs the tests: every test under ASan+UBSan, the threaded ones under TSan,
# and every test in the normal build, whose output and CTest summary end
# the run; a short fuzzing run and a short MPI comparison run go beside
# them.  Run as root (tests that need root are skipped otherwise).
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
    "" | default | asan | tsan) ;;
    *) echo "usage: $0 [default | asan | tsan]" >&2; exit 2 ;;
esac
scripts/deps.sh
scripts/check-format.sh
jobs=$(nproc)
build() {
    scripts/build.sh "$1" -DTARN_WERROR=ON -DTARN_MPI=ON
}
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
run_tests() {  # run_tests PRESET
    case $1 in
        asan) sanitized asan "every test under AddressSanitizer + UndefinedBehaviorSanitizer" ;;
        tsan) sanitized tsan "threaded tests under ThreadSanitizer" -L threads ;;
        default)
            echo "== every test in the normal build"
            ctest --preset default -j "$jobs"
            ;;
    esac
}
if [ -n "${1:-}" ]; then
    build "$1"
    run_tests "$1"
    exit
fi

# The whole run.  Much of the tests' time is spent waiting on daemons,
# sandboxes, mpirun and the races' clocks, while a build keeps every core
# busy: so the sanitizer builds come first and their tests run while the
# normal build is made, with a short fuzzing run beside them
# (scripts/fuzz.sh alone runs longer; it builds with clang on its own).  The
# normal build's tests then run beside a few rounds of the randomized
# comparison of pathhunt-mpi with pathhunt (scripts/mpi-stress.sh alone
# runs more), which needs that build.  The results come in this order, and
# the normal build's tests, with CTest's summary, last.  The load test's
# short form is one of the tests (scripts/load-test.sh alone runs the full
# size).
logs=$(mktemp -d)
declare -A pids
# Each job runs in a process group of its own (job control), so that a run
# that ends early ends what it started, tests and all.
set -m
stop_jobs() {
    for pid in "${pids[@]}"; do kill -- -"$pid" 2>/dev/null || true; done
    rm -rf "$logs"
}
trap stop_jobs EXIT
trap 'exit 130' INT TERM
beside() {  # beside NAME COMMAND...: in the background, its output and status in $logs
    local name=$1
    shift
    { rc=0; ("$@") </dev/null >"$logs/$name" 2>&1 || rc=$?; echo "$rc" >"$logs/$name.rc"; } &
    pids[$name]=$!
}
finish() {  # finish NAME: waits for it to end; its status in rc
    wait "${pids[$1]}" || true
    unset "pids[$1]"
    rc=$(cat "$logs/$1.rc")
}
sanitizer_tests() {
    run_tests asan
    run_tests tsan
}
build asan
build tsan
beside sanitizers sanitizer_tests
beside fuzz scripts/fuzz.sh 5
build default
beside mpi scripts/mpi-stress.sh 6
beside normal run_tests default

finish sanitizers
cat "$logs/sanitizers"
[ "$rc" = 0 ] || exit 1
finish fuzz
echo "== $(tail -n 1 "$logs/fuzz")"
[ "$rc" = 0 ] || { cat "$logs/fuzz" >&2; echo "== fuzzing: FAILED" >&2; exit 1; }
finish mpi
echo "== $(tail -n 1 "$logs/mpi")"
[ "$rc" = 0 ] || { grep MISMATCH -A20 "$logs/mpi" >&2; exit 1; }
finish normal
cat "$logs/normal"
exit "$rc"
