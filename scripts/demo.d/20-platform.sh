#!/bin/bash
# Demo: the stand-in platform: a tarn file system, a fileset, a snapshot,
# and what the administration commands say about them.
set -euo pipefail
kq=/usr/dmo/kqfs/bin
fs=/var/tarn/demo0
step() { echo; echo "\$ $*"; "$@" | sed 's/^/   /'; }

echo
echo "== The stand-in platform: file system demo0 at $fs"
"$TARN_BUILD_DIR/bin/tarn-mkfs" demo0 "$fs"
pgrep -x kqfsd >/dev/null || { "$kq/kqfsd" </dev/null >/dev/null 2>&1 & }
step df -t tarn
step "$kq/kqlsfs" demo0 -V -r -R

mkdir -p "$fs/data/logs"
echo "first entry" > "$fs/data/logs/app.log"
step "$kq/kqcrfileset" demo0 projects
step "$kq/kqlinkfileset" demo0 projects -J "$fs/projects"
echo "plans" > "$fs/projects/plan.txt"
step "$kq/kqlsfileset" demo0
step "$kq/kqlsfileset" demo0 -L

step "$kq/kqcrsnapshot" demo0 monday
step "$kq/kqlssnapshot" demo0
echo
echo "   files in the snapshot keep their inode numbers:"
stat -c '   %i %n' "$fs/data/logs/app.log" "$fs/.snapshots/monday/data/logs/app.log"

step "$kq/kqchpool" demo0 system --block-group-factor 8 --write-affinity yes
step "$kq/kqlspool" demo0 all -L
echo
echo "   the state behind it, /var/kqfs/model/demo0.state:"
sed 's/^/   /' /var/kqfs/model/demo0.state
