#!/bin/bash
# pathhunt-mpi against pathhunt, in the sandbox, side by side in one run.
#
# 1. On the client library's latency model at 1 ms per directory open and
#    per directory read (TARN_MODEL_LATENCY_US=1000), a tree of about
#    100,000 entries (gen_tree, scale 0.1: some 3,000 directories): mpirun
#    -np N pathhunt-mpi -t 4 for N = 1, 2, 4, 8; the speedup over N = 1
#    (goal >= 0.8 x N), and N processes against one pathhunt -t 4N (goal
#    <= 1.2).
# 2. On a local tree without the model (gen_tree, about 1,000,000 entries):
#    mpirun -np 2 pathhunt-mpi -t 8 against pathhunt -t 16 (goal <= 1.1).
# 3. The sweep of 16 snapshots (a tree of about 10,000 entries each) on the
#    model: pathhunt -a, and pathhunt-mpi -a on 1, 4 and 8 processes.
# 4. Large wanted sets on a tree of about 150,000 entries (gen_tree, scale
#    0.15), no model: 10 million numbers (about 4.4 million distinct; with
#    LARGE=1 also 100 million), pathhunt -t 16 against mpirun -np N
#    pathhunt-mpi -t 4, the set whole on every process and split (-p), for
#    N = 1, 2, 4, 8: wall time and every process's peak memory (one run
#    each; the numbers are drawn as bench/pathhunt draws them), and the
#    processes' fixed cost (the same on an empty directory with one number).
#    The job's total is the peak of the processes' summed proportional set
#    sizes (job_peak.py), which counts a node's shared copy of the set once;
#    the sum of the processes' peaks would count it for each process.
#
# Every figure of 1-3 is the median wall time of RUNS runs (default 7, hyperfine).
# mpirun's own start and end (0.5 s for 1 process to 0.9 s for 8 on this
# machine, with the transports cut down to shared memory for one node) is
# measured as the same command on an empty directory and shown; the walk's
# figures are given with it ("whole") and without it ("walk"): on a real
# tree of millions of directories it is lost in the walk.
#
# Usage: bench/mpi/run.sh [BUILD_DIR]   (as root: runs in the sandbox; the
#        build needs -DTARN_MPI=ON -DTARN_BENCH=ON; default build/default)
#        STEPS="4" runs only the steps named (default "1 2 3 4").
set -euo pipefail
NEEDS="pathhunt pathhunt-mpi pathhunt_gen_tree kqcrsnapshot"
SANDBOX_OPTIONS="--tarn tarn0:/var/tarn/fs0"
. "$(dirname "$0")/../sandboxed.sh"
W=$SANDBOX_SCRATCH
. "$(dirname "$0")/../compare.sh"
here=$(cd "$(dirname "$0")" && pwd)
RUNS=${RUNS:-7}
export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
model="TARN_MODEL_LATENCY_US=1000"
# One node: shared memory only, and no probing of network transports.
mpirun=(mpirun --oversubscribe --bind-to none --mca btl self,vader --mca pml ob1 --mca mtl ^ofi
        --mca osc ^ucx)
# mp N: mpirun for N processes.  With more processes than the processors
# this script may use (taskset), processes waiting in MPI yield them, as
# Open MPI has them do on a node it knows to be oversubscribed (it counts the
# machine's cores, not the ones left to it).
mp() {
    if [ "$1" -gt "$(nproc)" ]; then
        echo "${mpirun[@]}" --mca mpi_yield_when_idle 1
    else
        echo "${mpirun[@]}"
    fi
}

# t CMD...: the median wall time of RUNS runs, in seconds (3 decimals).
t() {
    hyperfine -N --style none --runs "$RUNS" --warmup 1 --export-json "$W/t.json" \
        -- "$(printf '%q ' "$@")" > /dev/null 2>&1
    jq -r '.results[0].median' "$W/t.json" | awk '{ printf "%.3f", $1 }'
}
calc() { awk "BEGIN { printf \"%.2f\", $1 }"; }
# want N: whether step N is among STEPS (default all: "1 2 3 4").
want() { [[ " ${STEPS:-1 2 3 4} " == *" $1 "* ]]; }

echo "== $(load_note); medians of $RUNS runs"
mkdir "$W/empty"
if want 1; then
"$bin/pathhunt_gen_tree" "$W/tree" "$W/sample" 0.1 > /dev/null
echo "tree: $(find "$W/tree" | wc -l) entries, $(find "$W/tree" -type d | wc -l) directories"

echo "-- 1. latency model, 1 ms per open and per read, 4 threads per process"
declare -A walk
for n in 1 2 4 8; do
    whole=$(t env "$model" "${mpirun[@]}" -np "$n" -x TARN_MODEL_LATENCY_US "$bin/pathhunt-mpi" -t 4 -i "$W/sample" "$W/tree")
    launch=$(t env "$model" "${mpirun[@]}" -np "$n" -x TARN_MODEL_LATENCY_US "$bin/pathhunt-mpi" -t 4 -i 1 "$W/empty")
    single=$(t env "$model" "$bin/pathhunt" -t $((4 * n)) -i "$W/sample" "$W/tree")
    walk[$n]=$(calc "$whole - $launch")
    echo "np $n: whole $whole s, launch $launch s, walk ${walk[$n]} s; speedup $(calc "${walk[1]} / ${walk[$n]}") (goal >= $(calc "0.8 * $n")); pathhunt -t $((4 * n)): $single s, walk/pathhunt $(calc "${walk[$n]} / $single") (goal <= 1.2), whole/pathhunt $(calc "$whole / $single")"
done
fi

if want 2; then
echo "-- 2. local tree, no model"
"$bin/pathhunt_gen_tree" "$W/big" "$W/big-sample" 1 > /dev/null
echo "tree: $(find "$W/big" | wc -l) entries"
whole=$(t "${mpirun[@]}" -np 2 "$bin/pathhunt-mpi" -t 8 -i "$W/big-sample" "$W/big")
launch=$(t "${mpirun[@]}" -np 2 "$bin/pathhunt-mpi" -t 8 -i 1 "$W/empty")
single=$(t "$bin/pathhunt" -t 16 -i "$W/big-sample" "$W/big")
echo "np 2 -t 8: whole $whole s, launch $launch s, walk $(calc "$whole - $launch") s; pathhunt -t 16: $single s; walk/pathhunt $(calc "($whole - $launch) / $single") (goal <= 1.1), whole/pathhunt $(calc "$whole / $single")"
fi

if want 3; then
echo "-- 3. sweep of 16 snapshots, latency model, 4 threads per re-run"
fs=/var/tarn/fs0
"$bin/pathhunt_gen_tree" "$fs/data" "$W/snap-sample" 0.01 > /dev/null
for s in $(seq 16); do /usr/dmo/kqfs/bin/kqcrsnapshot tarn0 "s$s" > /dev/null; done
for s in $(seq 16); do awk -v s="$s" '{ print $1 " 0:0 " s " 1 0" }' "$W/snap-sample"; done > "$W/sweep-input"
echo "snapshots: 16 of $(find "$fs/data" | wc -l) entries; $(wc -l < "$W/sweep-input") input lines"
single=$(t env "$model" "$bin/pathhunt" -t 4 -a tarn0 -i "$W/sweep-input")
echo "pathhunt -a: $single s"
for n in 1 4 8; do
    whole=$(t env "$model" "${mpirun[@]}" -np "$n" -x TARN_MODEL_LATENCY_US "$bin/pathhunt-mpi" -t 4 -a tarn0 -i "$W/sweep-input")
    echo "np $n: $whole s, pathhunt/this $(calc "$single / $whole")"
done
fi

# peaks NP [OPTION] NUMBERS DIR: "SECONDS s, peaks KIB KIB ..., job KIB"
# of one run: every process's peak (maximum resident set) in process order,
# then the job's total (job_peak.py; a second run, so that its sampling does
# not slow the timed one).
peaks() {
    local np=$1 option=$2 numbers=$3 dir=$4 d
    d=$(mktemp -d "$W/peaks.XXXXXX")
    # shellcheck disable=SC2046 # mp gives words
    /usr/bin/time -f %e -o "$d/wall" $(mp "$np") --stdin none -np "$np" bash -c \
        'exec /usr/bin/time -f %M -o "$0/$OMPI_COMM_WORLD_RANK" "$@"' "$d" \
        "$bin/pathhunt-mpi" $option -t 4 -i "$numbers" "$dir" > /dev/null 2>&1
    printf '%s s, peaks KiB' "$(cat "$d/wall")"
    for r in $(seq 0 $((np - 1))); do printf ' %s' "$(cat "$d/$r")"; done
    # shellcheck disable=SC2046
    printf ', job %s KiB' "$("$here/job_peak.py" pathhunt-mpi $(mp "$np") --stdin none -np "$np" \
        "$bin/pathhunt-mpi" $option -t 4 -i "$numbers" "$dir")"
    rm -rf "$d"
}

if want 4; then
echo "-- 4. large wanted sets, no model"
"$bin/pathhunt_gen_tree" "$W/mid" "$W/mid-sample" 0.15 > /dev/null
echo "tree: $(find "$W/mid" | wc -l) entries; fixed cost, np 4 on an empty directory: $(peaks 4 "" "$W/mid-sample" "$W/empty")"
sizes="10"
[ -n "${LARGE:-}" ] && sizes="10 100"
for m in $sizes; do
    awk -v n="$m" 'BEGIN { srand(42); r = int(n * 510000)
        for (i = 0; i < n * 1000000; i++) printf "%.0f\n", int(rand() * r) * 997 + 13 }' > "$W/numbers"
    /usr/bin/time -f "%e s, peak %M KiB" -o "$W/single" "$bin/pathhunt" -t 16 -i "$W/numbers" "$W/mid" > /dev/null 2>&1
    echo "${m}M numbers: pathhunt -t 16: $(cat "$W/single") (Pss $("$here/job_peak.py" pathhunt "$bin/pathhunt" -t 16 -i "$W/numbers" "$W/mid") KiB)"
    for n in 1 2 4 8; do
        echo "  np $n, whole: $(peaks "$n" "" "$W/numbers" "$W/mid")"
        echo "  np $n, -p:    $(peaks "$n" -p "$W/numbers" "$W/mid")"
    done
    rm -f "$W/numbers"
done
fi
