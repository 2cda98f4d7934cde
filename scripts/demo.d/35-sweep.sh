#!/bin/bash
# The sweep (pathhunt -a, started by kqfileid): inode numbers looked up in
# the active file system, in a global snapshot and in a fileset snapshot of
# demo0 (made by the platform part), one pathhunt run per pair.
set -euo pipefail
kq=/usr/dmo/kqfs/bin
fs=/var/tarn/demo0
[ -d "$fs/.snapshots/monday" ] || exit 0  # the platform part did not run
"$kq/kqcrfileset" demo0 archive >/dev/null  # made, never linked
ino() { stat -c %i "$1"; }
fsetId() { "$kq/kqlsfileset" demo0 -L | awk -v n="$1" '$1 == n { print $2 }'; }
projects=$(fsetId projects)
archive=$(fsetId archive)
log=$(ino "$fs/data/logs/app.log")
plan=$(ino "$fs/projects/plan.txt")
input=$SANDBOX_SCRATCH/kqfileid-input

echo
echo "== The sweep: kqfileid runs pathhunt -a over every snapshot and fileset"
echo "-- the input file: inode gen:gen snapshotId global filesetId"
cat > "$input" <<EOT
$log 0:0 0 1 0
$log 0:0 1 1 0
$plan 0:0 1 0 $projects
$(ino "$fs/projects") 0:0 1 0 $projects
4711 0:0 0 1 $archive
EOT
sed 's/^/   /' "$input"
echo "   (app.log in the active file system and in snapshot monday (id 1), plan.txt in"
echo "   the projects fileset of monday, the fileset's own root, a fileset never linked)"
echo "   \$ kqfileid demo0 $input"
rc=0
out=$("$kq/kqfileid" demo0 "$input" 2>&1) || rc=$?
printf '%s\n' "$out" | sed 's/^/   /'
echo "   (exit status $rc; the working files had no names, and nothing is left beside" \
    "the input: $(ls "$SANDBOX_SCRATCH" | grep -c '^kqfileid-input_' || true) files)"
