#!/bin/bash
# The test command: installs what is missing, builds the normal, the
# AddressSanitizer+UndefinedBehaviorSanitizer and the ThreadSanitizer builds
# with warnings as errors, and runs the tests: every test under ASan+UBSan,
# the threaded ones under TSan, and every test in the normal build last, so
# that the run ends with CTest's summary.  Run as root (tests that need root
# are skipped otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for preset in asan tsan default; do
    scripts/build.sh "$preset" -DTARN_WERROR=ON
done
echo "== tests under AddressSanitizer + UndefinedBehaviorSanitizer"
ctest --preset asan -j "$jobs" --no-tests=ignore | tail -n 3
echo "== threaded tests under ThreadSanitizer"
ctest --preset tsan -j "$jobs" -L threads --no-tests=ignore | tail -n 3
echo "== all tests"
ctest --preset default -j "$jobs"
