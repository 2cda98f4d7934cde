#!/bin/bash
# Benchmarks of pathhunt against the project's minimal walker (min_walk.c)
# and the standard tools, side by side, with hyperfine (bench_compare in
# ../compare.sh: ROUNDS rounds of RUNS runs of each side, alternating; the
# medians and the ratio of every round):
#   1. warm tree of about a million entries, 1,000 wanted numbers: pathhunt
#      (default threads) against the minimal walker with two threads; as
#      root also against the same walker opening every directory by inode
#      number (open_by_handle_at), what a walk by number alone would cost
#      the kernel;
#   2. the same, cold: caches dropped before every run, pathhunt and the
#      walker at 16 threads, and find -inum for one number (needs root);
#   3. loading 10 million numbers (about 4.4 million distinct, ten digits at
#      most, random order) and reporting each as not found: pathhunt on an
#      empty directory against LC_ALL=C sort -n -u (LOAD_ROUNDS rounds of one
#      run each, default 3), with the peak memory per distinct number over
#      pathhunt's floor (one number, same directory);
#   4. growth (one run each, SCALE=1 to run it): pathhunt's time and peak
#      memory on trees of 100k, 1M and 4M entries, and the load of 1M, 10M
#      and 50M numbers.
# The trees and number files are made once under WORK_DIR and reused.
#
# Usage: bench/pathhunt/run.sh [BUILD_DIR [WORK_DIR]]
#   BUILD_DIR  a build configured with -DTARN_BENCH=ON (default build/default)
#   WORK_DIR   where the trees and number files live (default /var/tmp/pathhunt-bench)
# PATHHUNT=PATH benchmarks another pathhunt binary (e.g. an older build).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
work=${2:-/var/tmp/pathhunt-bench}
bin=$build/bin
pathhunt=${PATHHUNT:-$bin/pathhunt}
for p in pathhunt_gen_tree pathhunt_min_walk; do
    [ -x "$bin/$p" ] || { echo "run.sh: $bin/$p is missing; build with -DTARN_BENCH=ON" >&2; exit 1; }
done
mkdir -p "$work"
BENCH_WORK=$work
. bench/compare.sh

# tree SCALE: makes (once) a tree of SCALE million entries; prints its directory.
tree() {
    local t=$work/tree-$1
    if [ ! -s "$t.sample" ]; then
        rm -rf "$t"
        "$bin/pathhunt_gen_tree" "$t" "$t.sample" "$1" > /dev/null
    fi
    echo "$t"
}
# numbers MILLIONS: makes (once) a file of that many numbers drawn from 0.51
# times as many values (so about 44% distinct), ten digits at most.
numbers() {
    local f=$work/numbers-$1m
    if [ ! -s "$f" ]; then
        awk -v n="$1" 'BEGIN { srand(42); r = int(n * 510000)
            for (i = 0; i < n * 1000000; i++) printf "%.0f\n", int(rand() * r) * 997 + 13 }' > "$f.tmp"
        mv "$f.tmp" "$f"
    fi
    echo "$f"
}
empty=$work/empty
mkdir -p "$empty"

t=$(tree 1)
find "$t" > /dev/null   # warm the caches
echo "== $(load_note); tree of $("$bin/pathhunt_min_walk" "$t" 2);" \
     "${ROUNDS:-7} rounds x ${RUNS:-3} runs"
bench_compare "1. warm, 1,000 numbers" pathhunt "$pathhunt -i $t.sample $t" \
    walker "$bin/pathhunt_min_walk $t 2"
if [ "$(id -u)" = 0 ]; then
    bench_compare "   warm, the walker by handle" pathhunt "$pathhunt -i $t.sample $t" \
        "walker by handle" "$bin/pathhunt_min_walk $t 2 handle"
fi

if [ "$(id -u)" = 0 ]; then
    PREPARE="bash -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" RUNS=1 ROUNDS=${COLD_ROUNDS:-5} \
        bench_compare "2. cold, 1,000 numbers, 16 threads" pathhunt "$pathhunt -t 16 -i $t.sample $t" \
        walker "$bin/pathhunt_min_walk $t 16"
    one=$(head -n 1 "$t.sample")
    PREPARE="bash -c 'sync; echo 3 > /proc/sys/vm/drop_caches'" RUNS=1 ROUNDS=${COLD_ROUNDS:-5} \
        bench_compare "   cold, one number" pathhunt "$pathhunt -t 16 -i $one $t" \
        "find -inum" "find $t -inum $one"
    find "$t" > /dev/null
else
    echo "2. cold: skipped (dropping caches needs root)"
fi

n10=$(numbers 10)
ROUNDS=${LOAD_ROUNDS:-3} RUNS=1 WARMUP=0 bench_compare "3. 10M numbers, load and report" pathhunt "$pathhunt -i $n10 $empty" \
    "sort -n -u" "env LC_ALL=C sort -n -u $n10"
floor=$(peak_kib "$pathhunt" -i 1 "$empty")
peak=$(peak_kib "$pathhunt" -i "$n10" "$empty")
distinct=$(LC_ALL=C sort -n -u "$n10" | wc -l)
echo "   peak $((peak / 1024)) MiB over a floor of $((floor / 1024)) MiB, $distinct distinct:" \
     "$(awk -v p="$peak" -v b="$floor" -v d="$distinct" 'BEGIN { printf "%.2f", (p - b) * 1024 / d }')" \
     "bytes per distinct number"

if [ "${SCALE:-0}" = 1 ]; then
    echo "4. growth (one run each; time in s, peak in MiB):"
    for s in 0.1 1 4; do
        ts=$(tree "$s")
        find "$ts" > /dev/null
        /usr/bin/time -o "$work/tp" -f "%e %M" "$pathhunt" -i "$ts.sample" "$ts" > /dev/null 2>&1 || true
        read -r secs kib < "$work/tp"
        echo "   tree of $("$bin/pathhunt_min_walk" "$ts" 2): ${secs} s, $((kib / 1024)) MiB"
    done
    for m in 1 10 50; do
        f=$(numbers "$m")
        /usr/bin/time -o "$work/tp" -f "%e %M" "$pathhunt" -i "$f" "$empty" > /dev/null 2>&1 || true
        read -r secs kib < "$work/tp"
        echo "   load of ${m}M numbers: ${secs} s, $((kib / 1024)) MiB"
    done
fi
