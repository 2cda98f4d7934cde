#!/bin/bash
# Snapshots through the daemon: a snapshot of one directory, shown as a link
# in its .snapshot, renamed, guarding the tree against a recursive delete,
# and deleted again.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
kq=/usr/dmo/kqfs/bin
client() {
    local rc=0
    "$bin/tarn-connector-client" "$@" | sed 's/^/   /' || rc=$?
    [ "$rc" = 0 ] || echo "   (exit status $rc)"
}

echo
echo "== Snapshots through the daemon: create, follow, rename, guard, delete"
# The file system of the platform part (or a new one), its daemon, and ours.
fs=$(awk '$3 == "tarn" { print $2; exit }' /etc/mtab)
if [ -z "$fs" ]; then
    fs=/var/tarn/demo0
    "$bin/tarn-mkfs" demo0 "$fs"
fi
dev=$(awk -v m="$fs" '$3 == "tarn" && $2 == m { print $1; exit }' /etc/mtab)
pgrep -x kqfsd >/dev/null || { "$kq/kqfsd" </dev/null >/dev/null 2>&1 & }
if ! "$bin/tarn-connector-client" -q e / 2>/dev/null; then
    "$bin/tarn-connector-daemon" &
    for _ in $(seq 100); do "$bin/tarn-connector-client" -q e / 2>/dev/null && break; sleep 0.05; done
fi
d=$fs/reports/daily
mkdir -p "$d"
echo "version 1" > "$d/summary.txt"

echo "-- createsnapshot of $d: the daemon runs kqcrsnapshot $dev daily-1 and links the result"
client createsnapshot "$d" daily-1 before-upgrade
(cd "$d" && stat -c '%A %U:%G %n' .snapshot .snapshot/before-upgrade) | sed 's/^/   /'
echo "   before-upgrade -> $(readlink "$d/.snapshot/before-upgrade")"
echo "version 2" > "$d/summary.new" && mv "$d/summary.new" "$d/summary.txt"
echo "notes" > "$d/later.txt"
echo "-- the directory now, and as the snapshot keeps it"
echo "   now:      $(cd "$d" && echo *) ($(cat "$d/summary.txt"))"
echo "   snapshot: $(cd "$d/.snapshot/before-upgrade" && echo *) ($(cat "$d/.snapshot/before-upgrade/summary.txt"))"
echo "-- renamesnapshot: only the link moves; the file system's snapshot keeps its name"
client renamesnapshot "$d" before-upgrade baseline
ls "$d/.snapshot" | sed 's/^/   .snapshot: /'
"$kq/kqlssnapshot" "$dev" | sed 's/^/   /'
echo "-- a recursive delete of the tree is refused while the link is there (status 2)"
client delete "$fs/reports" 1
echo "-- deletesnapshot: kqdelsnapshot runs, the link goes; .snapshot stays, empty"
client deletesnapshot "$d" baseline
echo "   .snapshot holds: $(ls -A "$d/.snapshot")"
"$kq/kqlssnapshot" "$dev" | sed 's/^/   /'
echo "-- now the recursive delete goes through"
client delete "$fs/reports" 1
