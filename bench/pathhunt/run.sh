#!/bin/bash
# Benchmarks of pathhunt against the standard tools, side by side on one warm
# tree of about a million entries (made once by gen_tree, then reused):
#   1. pathhunt (default threads) looking for 1,000 sampled inode numbers,
#      against find -printf '%i\t%p\n' joined with the numbers in awk;
#   2. one number: find -inum N against pathhunt -i N;
#   3. the minimal walker (openat + getdents64, two threads, no output);
#   4. loading 10 million numbers (with duplicates) from a file: pathhunt on
#      an empty directory against sort -n -u, with peak memory.
# Prints the median wall time of RUNS runs (default 5) of each and the ratios.
#
# Usage: bench/pathhunt/run.sh [BUILD_DIR [WORK_DIR]]
#   BUILD_DIR  a build with pathhunt and the bench targets (default build/default)
#   WORK_DIR   where the tree and the number files live (default /var/tmp/pathhunt-bench)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
work=${2:-/var/tmp/pathhunt-bench}
runs=${RUNS:-5}
bin=$build/bin
for p in pathhunt pathhunt_gen_tree pathhunt_min_walk; do
    [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build it first" >&2; exit 1; }
done
mkdir -p "$work"
tree=$work/tree
sample=$work/sample
if [ ! -s "$sample" ]; then
    rm -rf "$tree"
    echo "== making the tree (once)"
    "$bin/pathhunt_gen_tree" "$tree" "$sample"
fi
numbers=$work/numbers-10m
if [ ! -s "$numbers" ]; then
    # 10 million numbers below 40 million: about one in nine is a repeat.
    awk 'BEGIN { srand(42); for (i = 0; i < 10000000; i++) print int(rand() * 40000000) }' > "$numbers"
fi
empty=$work/empty
mkdir -p "$empty"
one=$(head -n 1 "$sample")

# Warm the caches.
find "$tree" > /dev/null
find "$tree" > /dev/null

# median_of CMD...: runs the command $runs times, prints the median seconds.
median_of() {
    local t=()
    for _ in $(seq "$runs"); do
        local s e
        s=$(date +%s.%N)
        "$@" > /dev/null 2>&1
        e=$(date +%s.%N)
        t+=("$(awk -v s="$s" -v e="$e" 'BEGIN { print e - s }')")
    done
    printf '%s\n' "${t[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f\n", a[int((NR + 1) / 2)] }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }

find_join() {
    find "$tree" -printf '%i\t%p\n' | awk -F'\t' 'NR == FNR { w[$1]; next } ($1 in w)' "$sample" -
}
pathhunt_sample() { "$bin/pathhunt" -i "$sample" "$tree"; }
find_inum() { find "$tree" -inum "$one"; }
pathhunt_one() { "$bin/pathhunt" -i "$one" "$tree"; }
min_walk() { "$bin/pathhunt_min_walk" "$tree" 2; }
pathhunt_load() { "$bin/pathhunt" -i "$numbers" "$empty"; }
sort_load() { sort -n -u "$numbers"; }

entries=$("$bin/pathhunt_min_walk" "$tree" 2)
echo "== tree: $entries, runs: $runs, $(nproc) cores"
ph=$(median_of pathhunt_sample)
fj=$(median_of find_join)
echo "1. 1,000 numbers: pathhunt ${ph}s, find | awk ${fj}s, ratio $(ratio "$ph" "$fj") (goal <= 0.5)"
p1=$(median_of pathhunt_one)
fi1=$(median_of find_inum)
echo "2. one number: pathhunt ${p1}s, find -inum ${fi1}s, ratio $(ratio "$p1" "$fi1") (goal < 1)"
mw=$(median_of min_walk)
echo "3. minimal walker ${mw}s; pathhunt 1,000 numbers / walker $(ratio "$ph" "$mw") (goal <= 1.5)"
pl=$(median_of pathhunt_load)
sl=$(median_of sort_load)
peak_kb() { /usr/bin/time -o "$work/peak" -f %M "$@" > /dev/null 2>&1; cat "$work/peak"; }
base=$(peak_kb "$bin/pathhunt" -i 1 "$empty")
peak=$(peak_kb "$bin/pathhunt" -i "$numbers" "$empty")
echo "4. 10M numbers: pathhunt ${pl}s, sort -n -u ${sl}s, ratio $(ratio "$pl" "$sl") (goal <= 1);" \
     "peak $((peak / 1024)) MiB over a baseline of $((base / 1024)) MiB:" \
     "$(awk -v p="$peak" -v b="$base" 'BEGIN { printf "%.2f", (p - b) * 1024 / 10000000 }') bytes per number (goal <= ~10)"
