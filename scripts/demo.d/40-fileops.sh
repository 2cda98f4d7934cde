#!/bin/bash
# File operations: a file created for a user and written through the
# descriptor the daemon hands back, appended to, given to another owner, and a
# tree whose deletion a snapshot directory refuses until the snapshot is gone.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
client() {
    local rc=0
    "$bin/tarn-connector-client" "$@" | sed 's/^/   /' || rc=$?
    [ "$rc" = 0 ] || echo "   (exit status $rc)"
}
show() { (cd "$demo" && find . -mindepth 1 | sort | xargs -r stat -c '%A %U:%G %n') | sed 's/^/   /'; }

echo
echo "== File operations: create for a user, append, change owner, delete"
# Accounts for the demo, in the sandbox's own /etc.
getent group crew >/dev/null || groupadd -g 3000 crew
getent passwd alice >/dev/null || useradd -M -N -u 2001 -g crew alice
getent passwd bob >/dev/null || useradd -M -N -u 2002 -g crew bob
# The daemon, unless an earlier part left it running.
if ! "$bin/tarn-connector-client" -q e / 2>/dev/null; then
    "$bin/tarn-connector-daemon" &
    for _ in $(seq 100); do "$bin/tarn-connector-client" -q e / 2>/dev/null && break; sleep 0.05; done
fi
# Alice's own directory: acting for her, the daemon works with her rights.
demo=$SANDBOX_SCRATCH/fileops-demo
install -d -o alice -g crew -m 0755 "$demo"

echo "-- create-as alice:crew in her directory, with her rights, writing through the"
echo "   passed descriptor; the missing parents are hers, with the file's own bits"
echo "   (no execute bits added)"
echo "first line" | client -i l alice C "$demo/projects/q3/report.txt" 0640 0 0 alice crew 0
show
echo "-- append through the descriptor of 'a'"
echo "second line" | client -i a "$demo/projects/q3/report.txt"
sed 's/^/   | /' "$demo/projects/q3/report.txt"
echo "-- change owner to bob (the group stays as it is: empty name)"
client n "$demo/projects/q3/report.txt" bob ""
show

echo "-- recursive delete of a tree holding a snapshot link: refused with 2"
mkdir -p "$demo/projects/q3/.snapshot"
ln -s ../../../.snapshots/nightly "$demo/projects/q3/.snapshot/nightly"
client d "$demo/projects" 1
echo "   (what the walk reached before the snapshot directory is gone; the rest stays)"
show
echo "-- the snapshot link removed, the same delete goes through"
client d "$demo/projects/q3/.snapshot/nightly" 0
client d "$demo/projects" 1
[ -e "$demo/projects" ] && echo "   projects is still there" || echo "   projects is gone"
