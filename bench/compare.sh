# Sourced by the benchmark scripts: side-by-side comparisons with hyperfine.
#
# bench_compare TITLE NAME_A CMD_A NAME_B CMD_B
#   Runs both commands in $ROUNDS rounds (default 7) of hyperfine, each round
#   $RUNS runs of each (default 3) after $WARMUP warm-up runs (default 1), swapping the order
#   every round so that a change of the machine's load hits both sides alike.
#   $PREPARE, when set, runs before every timed run, also without a shell
#   (e.g. "bash -c 'echo 3 > /proc/sys/vm/drop_caches'"; no
#   warm-up then).  Prints the median wall time of each side over every run,
#   the ratio A/B of the medians and the ratio of every round.  Commands run
#   without a shell (hyperfine -N): wrap pipelines in "bash -c".
#   $IGNORE_STATUS=1 lets the commands end with a status other than 0 (for
#   callers that check the status themselves).
#   Needs $BENCH_WORK, a directory for hyperfine's JSON files.

command -v hyperfine > /dev/null && command -v jq > /dev/null ||
    { echo "bench: hyperfine or jq is missing; run scripts/deps.sh bench" >&2; exit 1; }

median() { sort -g | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

bench_compare() {
    local title=$1 na=$2 a=$3 nb=$4 b=$5 r per="" file=$BENCH_WORK/times
    # Warnings go to standard error as it is (2>&2): reopening it by name
    # would truncate a log file it was sent to.
    local opts=(-N --style none --runs "${RUNS:-3}") warnings=2
    if [ "${IGNORE_STATUS:-0}" = 1 ]; then
        opts+=(--ignore-failure)
        warnings=1  # the /dev/null of standard output: one warning per command and round
    fi
    if [ -n "${PREPARE:-}" ]; then
        opts+=(--prepare "$PREPARE")
    else
        opts+=(--warmup "${WARMUP:-1}")
    fi
    : > "$file"
    for r in $(seq "${ROUNDS:-7}"); do
        local cmds=(-n A "$a" -n B "$b")
        [ $((r % 2)) = 0 ] && cmds=(-n B "$b" -n A "$a")
        hyperfine "${opts[@]}" --export-json "$BENCH_WORK/round.json" "${cmds[@]}" > /dev/null 2>&"$warnings"
        jq -r --arg r "$r" '.results[] | .command as $w | .times[] | "\($r) \($w) \(.)"' \
            "$BENCH_WORK/round.json" >> "$file"
        per="$per $(ratio "$(_side "$file" "$r" A | median)" "$(_side "$file" "$r" B | median)")"
    done
    local ma mb
    ma=$(_side "$file" . A | median)
    mb=$(_side "$file" . B | median)
    printf '%s: %s %.3f s, %s %.3f s (medians), ratio %s; per round:%s\n' \
        "$title" "$na" "$ma" "$nb" "$mb" "$(ratio "$ma" "$mb")" "$per"
}

# _side FILE ROUND SIDE: the run times of one side ("." for every round).
_side() { awk -v r="$2" -v w="$3" '(r == "." || $1 == r) && $2 == w { print $3 }' "$1"; }

# peak_kib CMD...: the peak resident memory of one run of CMD, in KiB (the
# last line: time puts a line about a status other than 0 before it).
peak_kib() {
    /usr/bin/time -o "$BENCH_WORK/peak" -f %M "$@" > /dev/null 2>&1 || true
    tail -n 1 "$BENCH_WORK/peak"
}

# load_note: the machine's cores and load, for the head of every report.
load_note() { echo "$(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"; }
