#!/bin/bash
# pathhunt: inode numbers to path names, on the stand-in tarn file system
# when the sandbox has one (else on a plain directory of the sandbox).
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
mount=$(awk '$3 == "tarn" { print $2; exit }' /etc/mtab)
base=${mount:-$SANDBOX_SCRATCH}
demo=$base/pathhunt-demo
rm -rf "$demo"
mkdir -p "$demo/projects/q3" "$demo/archive" "$demo/data/raw/2024"
echo report > "$demo/projects/q3/report.txt"
ln "$demo/projects/q3/report.txt" "$demo/archive/report (copy).txt"
touch "$demo/data/raw/2024/sensor.csv" "$demo/notes with spaces.txt"
ino() { stat -c %i "$1"; }
report=$(ino "$demo/projects/q3/report.txt")
raw=$(ino "$demo/data/raw")
sensor=$(ino "$demo/data/raw/2024/sensor.csv")
run() {
    echo "   \$ pathhunt $*"
    local out rc=0
    out=$("$bin/pathhunt" "$@" 2>&1) || rc=$?
    printf '%s\n' "$out" | sed 's/^/   /'
    echo "   (exit status $rc)"
}

echo
echo "== pathhunt: which paths have these inode numbers?"
echo "-- in ${mount:+the tarn file system at }$base: a file with two hard links, a directory"
echo "   (reported, and searched below), a number that is nowhere, and inode 5"
run -i "$report" -i "$raw" -i 4242424242 -i 5 "$demo"
echo "-- the numbers from a file (other lines are echoed), two threads, snapshot id 7 given"
printf '# wanted today\n%s\n%s\n' "$sensor" 4242424242 > "$SANDBOX_SCRATCH/wanted"
run -t 2 -s 7 -i "$SANDBOX_SCRATCH/wanted" "$demo"
echo "-- -0 ends every path with a NUL byte (shown here as |)"
echo "   \$ pathhunt -0 -i $report $demo | tr '\\0' '|'"
"$bin/pathhunt" -0 -i "$report" "$demo" | tr '\0' '|' | sed 's/^/   /'
echo
