#!/bin/bash
# The EXAMPLES of every manual page work: each example block (.nf ... .fi)
# runs as one bash script with -e and pipefail, in the sandbox, on a
# stand-in tarn file system, and must succeed.  The pages use the paths of a
# real machine; the test maps them onto the sandbox:
#   /usr/sbin/tarn-connector-*         the build's programs
#   systemctl enable --now tarn-connector-daemon
#                                      the launcher (systemd is not process 1 here)
#   tarn-sandbox ... -- bash           skipped: the test already runs in one
#   /mnt/fs, /data/                    the stand-in file system /var/tarn/fs0
#   1234, 5678                         the inode numbers of two files there
# A block that does not start the daemon itself finds one running; every
# block ends with the daemon stopped.
set -euo pipefail
man=$TARN_SOURCE_DIR/deploy/man
bin=$TARN_BUILD_DIR/bin
fs=/var/tarn/fs0
work=$SANDBOX_SCRATCH/examples
mkdir -p "$work" "$fs/fixture"
export PATH=$bin:/usr/dmo/kqfs/bin:$PATH

# Fixtures: two files whose numbers the examples ask for, an inode file and a
# sweep input file.
touch "$fs/fixture/one" "$fs/fixture/two"
ino1=$(stat -c %i "$fs/fixture/one")
ino2=$(stat -c %i "$fs/fixture/two")
printf '%s\n%s\n' "$ino1" "$ino2" > "$work/numbers.txt"
printf '%s 0:0 0 1 0\n' "$ino1" > "$work/records.txt"

# The example blocks of a page, one per line, the lines of a block joined by
# the byte \x1f, roff escapes undone.
blocks() {
    awk '/^\.SH EXAMPLES/ { on = 1; next } /^\.SH/ { on = 0 }
         on && /^\.nf/ { block = ""; inside = 1; next }
         on && /^\.fi/ { print block; inside = 0; next }
         on && inside && !/^\./ { block = block (block == "" ? "" : "\x1f") $0 }' "$1" |
        sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\e/\\/g'
}

map() {
    sed -e "s#^systemctl enable --now tarn-connector-daemon\$#$bin/tarn-connector-launcher $bin/tarn-connector-daemon#" \
        -e "s#/usr/sbin/tarn-connector-#$bin/tarn-connector-#g" \
        -e '/^tarn-sandbox .* -- bash$/d' \
        -e "s#/mnt/fs#$fs#g" -e "s#\([ \"]\)/data/#\1$fs/data/#g" \
        -e "s#1234#$ino1#g" -e "s#5678#$ino2#g"
}

stop_daemon() { "$bin/tarn-connector-launcher" -s; }

status=0
ran=0
for page in "$man"/*.[1-8]; do
    name=$(basename "$page")
    while IFS= read -r block; do
        script=$(printf '%s\n' "$block" | tr '\037' '\n' | map)
        if ! grep -q 'tarn-connector-launcher' <<<"$script"; then
            "$bin/tarn-connector-launcher" "$bin/tarn-connector-daemon"
        fi
        if out=$(cd "$work" && bash -e -o pipefail -c "$script" 2>&1); then
            ran=$((ran + 1))
        else
            echo "FAIL: $name: this example fails:" >&2
            echo "$script" | sed 's/^/    /' >&2
            echo "  output:" >&2
            echo "$out" | sed 's/^/    /' >&2
            status=1
        fi
        stop_daemon
        # What the pathhunt examples find is the file asked for.
        if [ "$name" = pathhunt.1 ] && ! grep -q "$fs/fixture/one" <<<"$out"; then
            echo "FAIL: pathhunt.1: the examples did not find $fs/fixture/one:" >&2
            echo "$out" | sed 's/^/    /' >&2
            status=1
        fi
    done < <(blocks "$page")
done
[ "$ran" -ge 7 ] || { echo "FAIL: only $ran example blocks ran" >&2; status=1; }
exit $status
