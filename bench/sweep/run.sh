#!/bin/bash
# The sweep's preparation (pathhunt -a): the three listings, the input file,
# the sorted lists and one working file per (snapshot, fileset) pair, and
# their removal, with 100, 1,000 and 10,000 pairs (1, 10 and 100 real
# snapshots x 100 listed filesets, one number per pair, the input lines in
# random order).  The runs themselves are left out: a stand-in for
# /usr/dmo/kqfs/bin/pathhunt ends the first one at once with status 3, which
# ends the sweep; every side is checked to end so and to leave no working
# file before it is timed.  Per size: the median wall time (hyperfine,
# bench_compare in ../compare.sh: ROUNDS rounds, default 5, of RUNS runs,
# default 3) and the peak memory (the sweep and its children, /usr/bin/time).
# With BASELINE=PATH, an older pathhunt runs side by side (before/after,
# ratios); without it the one build alone.
#
# Usage: bench/sweep/run.sh [BUILD_DIR]     (as root: runs in the sandbox;
#        default build/default)
# PATHHUNT=PATH benchmarks another pathhunt, BASELINE=PATH compares with one.
set -euo pipefail
NEEDS="pathhunt tarn-command kqcrsnapshot"
SANDBOX_OPTIONS="--tarn tarn0:/var/tarn/fs0"
. "$(dirname "$0")/../sandboxed.sh"
. "$(dirname "$0")/../compare.sh"
export ROUNDS=${ROUNDS:-5} RUNS=${RUNS:-3}
after=${PATHHUNT:-$bin/pathhunt}
before=${BASELINE:-}
kq=/usr/dmo/kqfs/bin
filesets=100
# The code before kept every working file open at once: as many as allowed.
ulimit -n "$(ulimit -Hn)"

for s in $(seq 100); do "$kq/kqcrsnapshot" tarn0 "s$s" > /dev/null; done
cat > "$BENCH_WORK/kqlsfileset" <<LISTING
#!/bin/bash
if [ "\${2:-}" = -L ]; then
    echo "Name Id RootInode ParentId Created"
    echo "root 0 3 -- 0"
    for ((i = 1; i < $filesets; i++)); do echo "fs\$i \$i \$((3 + i)) 0 0"; done
else
    echo "Name Status Path"
    echo "root Linked /var/tarn/fs0"
    for ((i = 1; i < $filesets; i++)); do echo "fs\$i Linked /var/tarn/fs0/fs\$i"; done
fi
LISTING
"$bin/tarn-command" install kqlsfileset "$BENCH_WORK/kqlsfileset"
printf '#!/bin/sh\nexit 3\n' | "$bin/tarn-command" install pathhunt -

# input PAIRS: the input file of that many pairs, one number each; prints its path.
input() {
    local d=$BENCH_WORK/pairs-$1
    mkdir -p "$d"
    awk -v n="$1" -v f="$filesets" 'BEGIN { srand(42)
        for (i = 0; i < n; i++) printf "%.9f %d 0:0 %d 1 %d\n", rand(), 1000000 + i, int(i / f) + 1, i % f }' |
        sort -n | cut -d' ' -f2- > "$d/input"
    echo "$d/input"
}
# check PATHHUNT INPUT: one sweep ends at the first run and leaves nothing behind.
check() {
    local rc=0
    "$1" -a tarn0 -i "$2" > /dev/null 2> "$BENCH_WORK/err" || rc=$?
    if [ "$rc" != 3 ] || [ "$(ls "$(dirname "$2")")" != input ]; then
        echo "run.sh: $1 ended with $rc (not 3) or left files: $(head -c 300 "$BENCH_WORK/err")" >&2
        exit 1
    fi
}
peak() { echo "$(( $(peak_kib "$1" -a tarn0 -i "$2") / 1024 )) MiB"; }

echo "== $(load_note); $ROUNDS rounds x $RUNS runs"
for n in 100 1000 10000; do
    in=$(input "$n")
    check "$after" "$in"
    if [ -n "$before" ]; then
        check "$before" "$in"
        IGNORE_STATUS=1 bench_compare "$n pairs" before "$before -a tarn0 -i $in" after "$after -a tarn0 -i $in"
        echo "   peak memory: before $(peak "$before" "$in"), after $(peak "$after" "$in")"
    else
        IGNORE_STATUS=1 bench_compare "$n pairs" after "$after -a tarn0 -i $in" "after again" "$after -a tarn0 -i $in"
        echo "   peak memory: $(peak "$after" "$in")"
    fi
done
