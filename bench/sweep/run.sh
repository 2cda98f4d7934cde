#!/bin/bash
# The sweep (pathhunt -a) at 1,000, 10,000 and 100,000 (snapshot, fileset)
# pairs, for snapshots of the whole file system (global flag 1) and for
# fileset snapshots (global flag 0), under the usual limit of 1,024 open
# files.  The file system holds 100 real filesets (the root one and 99
# linked ones) and as many real snapshots as the largest size needs (10,
# 100, 1,000), one number per pair, the input lines in random order.
#
# Per size and kind:
# - preparation: the three listings, the input, the sorted lists and the
#   library's root of every pair; a stand-in for /usr/dmo/kqfs/bin/pathhunt
#   ends the first run at once with status 3, which ends the sweep.  Median
#   wall time (hyperfine, bench_compare in ../compare.sh: ROUNDS rounds,
#   default 3, of RUNS runs, default 1) and peak memory (/usr/bin/time).
# - total: the whole sweep, every pair's run made by a quick stand-in that
#   records what it got (pathhunt_sweep_run_stub): wall time and peak memory
#   of one sweep, checked to have run every pair once.
# With BASELINE=PATH, an older pathhunt's preparation runs side by side.
#
# Usage: bench/sweep/run.sh [BUILD_DIR]     (as root: runs in the sandbox;
#        default build/default)
# SIZES="1000 10000" picks sizes; TOTAL_MAX=N times the total only up to N
# pairs; PATHHUNT=PATH benchmarks another pathhunt.
set -euo pipefail
NEEDS="pathhunt pathhunt_sweep_run_stub tarn-command kqcrsnapshot kqcrfileset kqlinkfileset"
SANDBOX_OPTIONS="--tarn tarn0:/var/tarn/fs0"
. "$(dirname "$0")/../sandboxed.sh"
. "$(dirname "$0")/../compare.sh"
export ROUNDS=${ROUNDS:-3} RUNS=${RUNS:-1}
sizes=${SIZES:-1000 10000 100000}
total_max=${TOTAL_MAX:-100000}
after=${PATHHUNT:-$bin/pathhunt}
before=${BASELINE:-}
kq=/usr/dmo/kqfs/bin
fs=/var/tarn/fs0
filesets=100
ulimit -n 1024

for ((f = 1; f < filesets; f++)); do
    "$kq/kqcrfileset" tarn0 "f$f" > /dev/null
    "$kq/kqlinkfileset" tarn0 "f$f" -J "$fs/f$f" > /dev/null
done
snapshots=0
# snapshots_for PAIRS: takes snapshots (ids 1, 2, ...) until PAIRS pairs fit.
snapshots_for() {
    while ((snapshots * filesets < $1)); do
        snapshots=$((snapshots + 1))
        "$kq/kqcrsnapshot" tarn0 "s$snapshots" > /dev/null
    done
}
printf '#!/bin/sh\nexit 3\n' > "$BENCH_WORK/first-fails"
chmod 755 "$BENCH_WORK/first-fails"

# input PAIRS GLOBAL: the input file of that many pairs, one number each.
input() {
    local d=$BENCH_WORK/pairs-$1-$2
    mkdir -p "$d"
    awk -v n="$1" -v f="$filesets" -v g="$2" 'BEGIN { srand(42)
        for (i = 0; i < n; i++)
            printf "%.9f %d 0:0 %d %d %d\n", rand(), 4000000000 + i, int(i / f) + 1, g, i % f }' |
        sort -n | cut -d' ' -f2- > "$d/input"
    echo "$d/input"
}
# check PATHHUNT INPUT STATUS: one sweep ends with STATUS, says nothing and
# leaves nothing beside its input.
check() {
    local rc=0
    "$1" -a tarn0 -i "$2" > /dev/null 2> "$BENCH_WORK/err" || rc=$?
    if [ "$rc" != "$3" ] || [ -s "$BENCH_WORK/err" ] || [ "$(ls "$(dirname "$2")")" != input ]; then
        echo "run.sh: $1 ended with $rc (not $3) or left files: $(head -c 300 "$BENCH_WORK/err")" >&2
        exit 1
    fi
}
mib() { echo "$(($1 / 1024)) MiB"; }

echo "== $(load_note); $ROUNDS rounds x $RUNS runs; open files: $(ulimit -n)"
for n in $sizes; do
    snapshots_for "$n"
    for kind in whole fileset; do
        global=$([ $kind = whole ] && echo 1 || echo 0)
        in=$(input "$n" "$global")
        "$bin/tarn-command" install pathhunt "$BENCH_WORK/first-fails"
        check "$after" "$in" 3
        title="$n pairs, $kind, preparation"
        if [ -n "$before" ]; then
            check "$before" "$in" 3
            IGNORE_STATUS=1 bench_compare "$title" before "$before -a tarn0 -i $in" after "$after -a tarn0 -i $in"
            echo "   peak memory: before $(mib "$(peak_kib "$before" -a tarn0 -i "$in")"), after $(mib "$(peak_kib "$after" -a tarn0 -i "$in")")"
        else
            IGNORE_STATUS=1 bench_compare "$title" after "$after -a tarn0 -i $in" "after again" "$after -a tarn0 -i $in"
            echo "   peak memory: $(mib "$(peak_kib "$after" -a tarn0 -i "$in")")"
        fi
    done
    [ "$n" -le "$total_max" ] || continue
    for kind in whole fileset; do
        in=$BENCH_WORK/pairs-$n-$([ $kind = whole ] && echo 1 || echo 0)/input
        "$bin/tarn-command" install pathhunt "$bin/pathhunt_sweep_run_stub"
        export SWEEP_LOG=$BENCH_WORK/runs
        rm -f "$SWEEP_LOG"
        /usr/bin/time -o "$BENCH_WORK/total" -f "%e %M" "$after" -a tarn0 -i "$in" > /dev/null
        runs=$(wc -l < "$SWEEP_LOG")
        [ "$runs" = "$n" ] || { echo "run.sh: $runs runs for $n pairs" >&2; exit 1; }
        read -r wall peak < "$BENCH_WORK/total"
        echo "== $n pairs, $kind, total: $wall s, peak memory $(mib "$peak") ($runs runs)"
    done
done
