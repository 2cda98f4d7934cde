#!/bin/bash
# The race tests, long: every test labelled "race" (an ordinary user racing
# the daemon's requests, and the sweep of pathhunt -a) with SCALE times the
# attempts and seconds each race has in the test command (TARN_RACE_SCALE,
# read by tarn_test/racer.h).  Builds PRESET first (default), then runs the
# tests one after another as CTest would, without CTest's time limit (a long
# race outlasts it), showing a test's output only when it failed.  Needs
# root, as the races do.
#
# Usage: scripts/race-test.sh [SCALE [PRESET]]     (default 10, default)
# Ends with one line: "races: N tests, F failed, S skipped, scale X, T s";
# the status is 0 when none failed (77 when not run as root).
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-10}
preset=${2:-default}
case "$scale" in '' | *[!0-9]* | 0) echo "usage: scripts/race-test.sh [SCALE [PRESET]]" >&2; exit 2 ;; esac
[ "$(id -u)" = 0 ] || { echo "race-test: needs root; skipping"; exit 77; }
scripts/build.sh "$preset"
tests=$(mktemp)
trap 'rm -f "$tests"' EXIT
ctest --preset "$preset" -L race --show-only=json-v1 >"$tests"
TARN_RACE_SCALE=$scale python3 - "$tests" "$scale" <<'EOF'
import json, os, subprocess, sys, time

tests = json.load(open(sys.argv[1]))["tests"]
scale = sys.argv[2]
failed = skipped = 0
start = time.monotonic()
for test in tests:
    props = {p["name"]: p["value"] for p in test.get("properties", [])}
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        name, _, value = item.partition("=")
        env[name] = value
    began = time.monotonic()
    run = subprocess.run(test["command"], env=env, cwd=props.get("WORKING_DIRECTORY"),
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    took = time.monotonic() - began
    rc = run.returncode
    verdict = "passed" if rc == 0 else "skipped" if rc == props.get("SKIP_RETURN_CODE") else "FAILED"
    if verdict == "FAILED":  # the test's own output, only when it failed
        sys.stdout.write(run.stdout.decode(errors="replace"))
    failed += verdict == "FAILED"
    skipped += verdict == "skipped"
    print(f"race-test: {test['name']} {verdict} ({took:.0f} s)", flush=True)
print(f"races: {len(tests)} tests, {failed} failed, {skipped} skipped, scale {scale}, "
      f"{time.monotonic() - start:.0f} s")
sys.exit(1 if failed else 0)
EOF
