#!/bin/bash
# Checks that the sandbox lays out the fixed paths privately, keeps the host's
# tree read-only but for what it is told to share, and leaves the host as it
# found it, also when the command fails.
set -u
[ "$(id -u)" = 0 ] || { echo "needs root; skipping"; exit 77; }
: "${TARN_BUILD_DIR:?set TARN_BUILD_DIR to the build directory (ctest does)}"
sandbox="$TARN_BUILD_DIR/bin/sandbox"
fails=0
check() {  # check NAME CONDITION...
    local name=$1; shift
    if "$@"; then echo "ok   $name"; else echo "FAIL $name"; fails=$((fails + 1)); fi
}

# What the host has at the fixed paths (a node with the tarn tools installed
# has some of them): the sandbox must leave it as it was.
host_state() {
    find /var/kqfs /usr/dmo /dev/log /var/tarn -printf '%p %y %m %s %T@\n' 2>/dev/null | sort
}
host_before=$(host_state)
host_run=$(ls -A /run | sort)
host_mounts=$(cat /proc/self/mountinfo)

out=$("$sandbox" --hx 501:502 --user hadoop:1500:1600 -- bash -c '
    stat -c "%u:%g" /var/kqfs/hx
    touch /var/run/norv_halvex_tcd && echo run-writable
    getent passwd hadoop | cut -d: -f3,4
    getent group hadoop | cut -d: -f3
    [ -f /etc/mtab ] && [ ! -L /etc/mtab ] && echo mtab-file
    [ -d /usr/dmo/kqfs/bin ] && echo bin-dir
    [ -d "$SANDBOX_SCRATCH" ] && echo scratch
    echo "scratch-root ${SANDBOX_SCRATCH%/work}"
    logger -t probe "hello from the sandbox"
    for _ in $(seq 50); do grep -q "hello from" "$SANDBOX_SYSLOG" && break; sleep 0.05; done
    grep -c "probe.*hello from the sandbox" "$SANDBOX_SYSLOG"
    echo "parent $PPID"
    sleep 1000 &
')
# Other sandboxes may run beside this test: look for this run's own scratch.
scratch_root=$(sed -n 's/^scratch-root //p' <<<"$out")
check "hx owner chosen by the caller" grep -qx "501:502" <<<"$out"
check "private /run is writable" grep -qx "run-writable" <<<"$out"
check "test account" grep -qx "1500:1600" <<<"$out"
check "test account's group" grep -qx "1600" <<<"$out"
check "mount table is a file" grep -qx "mtab-file" <<<"$out"
check "admin command directory" grep -qx "bin-dir" <<<"$out"
check "scratch directory" grep -qx "scratch" <<<"$out"
check "system log captured" grep -qx "1" <<<"$out"
check "command is PID 1's child in its own namespace" grep -qx "parent 1" <<<"$out"

# Stand-in tarn file systems, the commands and df (when the commands are built).
if [ -x "$TARN_BUILD_DIR/bin/kqfsd" ]; then
    out=$("$sandbox" --tarn tarn0:/var/tarn/fs0 -- bash -c '
        grep -x "tarn0 /var/tarn/fs0 tarn rw,relatime 0 0" /etc/mtab && echo mtab-entry
        [ "$(findmnt -n -o FSTYPE /var/tarn/fs0)" = ext4 ] && echo bound-to-disk
        df -t tarn | grep / | awk "{ print \$1, \$6 }"
        ps -C kqfsd -o comm=
        [ -x /usr/dmo/kqfs/bin/kqlsfs ] && echo commands
        /usr/dmo/kqfs/bin/kqcrsnapshot tarn0 s1 >/dev/null && [ -d /var/tarn/fs0/.snapshots/s1 ] && echo snapshot
    ')
    check "tarn file system in the mount table" grep -qx "mtab-entry" <<<"$out"
    check "tarn file system on the scratch disk" grep -qx "bound-to-disk" <<<"$out"
    check "df -t tarn lists it" grep -qx "tarn0 /var/tarn/fs0" <<<"$out"
    check "kqfsd runs" grep -qx "kqfsd" <<<"$out"
    check "administration commands laid out" grep -qx "commands" <<<"$out"
    check "snapshot command works" grep -qx "snapshot" <<<"$out"
    check "host /var/tarn untouched" [ "$(host_state)" = "$host_before" ]
    # Injected faults: the command named fails before its work, or does it
    # and is killed; the others run as ever.
    out=$("$sandbox" --tarn tarn0:/var/tarn/fs0 --fault kqcrsnapshot=ENOSPC \
        --fault kqdelsnapshot=killed -- bash -c '
        bin=/usr/dmo/kqfs/bin
        $bin/kqcrsnapshot tarn0 s1 2>&1 | grep -q "injected fault: No space left" &&
            [ ! -d /var/tarn/fs0/.snapshots/s1 ] && echo failed-before-work
        rm /run/tarn-standin-faults
        $bin/kqcrsnapshot tarn0 s1 >/dev/null && echo kqdelsnapshot killed >/run/tarn-standin-faults
        $bin/kqdelsnapshot tarn0 s1 >/dev/null
        [ $? = 137 ] && [ ! -d /var/tarn/fs0/.snapshots/s1 ] && echo killed-after-work
        $bin/kqlsfs tarn0 >/dev/null && echo others-run
    ' 2>/dev/null)
    check "an injected error fails the command before its work" grep -qx "failed-before-work" <<<"$out"
    check "an injected kill comes after the work" grep -qx "killed-after-work" <<<"$out"
    check "commands without a fault run" grep -qx "others-run" <<<"$out"
    rc=0
    "$sandbox" --tarn tarn0:/outside/fs -- true 2>/dev/null || rc=$?
    check "mount point outside the private trees refused" [ "$rc" = 2 ]
    check "host /outside untouched" [ ! -e /outside ]
    # The mount point is checked after "..", "." and links are resolved.
    escape=$(mktemp -u /tmp/tarn-mkfs-escape.XXXXXX)
    rc=0
    "$sandbox" -- "$TARN_BUILD_DIR/bin/tarn-mkfs" tarnx "/var/..$escape" 2>/dev/null || rc=$?
    check "mount point leaving the private trees by .. refused" [ "$rc" = 2 ]
    check "host $escape untouched" [ ! -e "$escape" ]
    # A file system whose usage df cannot read is left out, not half listed.
    out=$("$sandbox" --tarn tarn0:/var/tarn/fs0 -- bash -c '
        echo "tarngone /var/tarn/gone tarn rw,relatime 0 0" >> /etc/mtab
        df -t tarn; echo "status $?"')
    check "df -t tarn leaves out what it cannot read" bash -c '! grep -q tarngone <<<"$0"' "$out"
    check "df -t tarn still lists the others" grep -q "^tarn0 .* /var/tarn/fs0$" <<<"$out"
    # The stand-in df goes into the /usr overlay, never over a df that the
    # search path finds outside /usr (even where the host's tree is writable).
    hostbin=$(mktemp -d)
    cp "$(command -v df)" "$hostbin/df"
    before=$(sha256sum <"$hostbin/df")
    PATH="$hostbin:$PATH" "$sandbox" --share "$hostbin" --tarn tarn0:/var/tarn/fs0 -- true
    check "a df outside /usr is left as it was" [ "$(sha256sum <"$hostbin/df")" = "$before" ]
    rm -rf "$hostbin"
    out=$("$sandbox" --no-kqfsd --tarn tarn0:/var/tarn/fs0 -- bash -c 'ps -C kqfsd -o comm= || echo none')
    check "no kqfsd on request" grep -qx "none" <<<"$out"
fi

# The host's tree is read-only inside; the sandbox's own places, /tmp and a
# shared directory are writable, and nothing written inside reaches the host
# but what went into the shared directory.  A file is probed by creating it
# and by opening an existing one for writing.
probe=.sandbox-probe.$$
share=$(mktemp -d)
readonly_dirs=(/ "$TARN_BUILD_DIR" "$TARN_BUILD_DIR/bin")
for d in /root /home "${TARN_SOURCE_DIR:-}"; do
    [ -d "$d" ] && readonly_dirs+=("$d")
done
private_dirs=(/tmp /etc /usr /var /var/kqfs /run /dev /dev/shm)
[ -x "$TARN_BUILD_DIR/bin/kqfsd" ] && private_dirs+=(/var/tarn/fs0)
tarn_args=()
[ -x "$TARN_BUILD_DIR/bin/kqfsd" ] && tarn_args=(--tarn tarn0:/var/tarn/fs0)
# The shared directory is named relative to the working directory.
out=$(cd "$(dirname "$share")" && "$sandbox" ${tarn_args[@]+"${tarn_args[@]}"} \
    --share "$(basename "$share")" -- bash -c '
    probe=$1; shift
    for d in "$@" "$SANDBOX_SCRATCH"; do
        if touch "$d/$probe" 2>"$SANDBOX_SCRATCH/err"; then echo "writable $d"
        elif grep -q "Read-only file system" "$SANDBOX_SCRATCH/err"; then echo "read-only $d"
        else echo "failed $d: $(cat "$SANDBOX_SCRATCH/err")"; fi
    done
    if (: >>"$0") 2>"$SANDBOX_SCRATCH/err"; then echo "appended $0"
    elif grep -q "Read-only file system" "$SANDBOX_SCRATCH/err"; then echo "read-only $0"; fi
    echo "TMPDIR $TMPDIR"
    mktemp >/dev/null && echo mktemp
' "$TARN_BUILD_DIR/bin/sandbox" "$probe" "${readonly_dirs[@]}" "${private_dirs[@]}" "$share")
for d in "${readonly_dirs[@]}"; do
    check "host $d read-only inside" grep -qx "read-only $d" <<<"$out"
    check "host $d untouched" [ ! -e "$d/$probe" ]
done
check "an existing host file cannot be opened for writing" \
    grep -qx "read-only $TARN_BUILD_DIR/bin/sandbox" <<<"$out"
for d in "${private_dirs[@]}"; do
    check "private $d writable" grep -qx "writable $d" <<<"$out"
    check "host $d untouched by the private $d" [ ! -e "$d/$probe" ]
done
check "scratch writable" grep -q "^writable .*/work$" <<<"$out"
check "TMPDIR is the private /tmp" grep -qx "TMPDIR /tmp" <<<"$out"
check "mktemp works inside" grep -qx "mktemp" <<<"$out"
check "shared directory writable" grep -qx "writable $share" <<<"$out"
check "what went into the shared directory stays" [ -e "$share/$probe" ]
rm -rf "$share"
for bad in /nonexistent-share /var/tmp /; do
    rc=0
    "$sandbox" --share "$bad" -- true 2>/dev/null || rc=$?
    check "--share $bad refused" [ "$rc" = 2 ]
done
rc=0
TMPDIR=/var/tmp "$sandbox" -- true 2>/dev/null || rc=$?
check "a TMPDIR the sandbox would cover refused" [ "$rc" = 2 ]

for args in "--hx" "--user" "--tarn -- true" "--group" "--share"; do
    rc=0
    # shellcheck disable=SC2086  # the words of $args are separate arguments
    err=$("$sandbox" $args 2>&1 >/dev/null) || rc=$?
    check "sandbox $args: usage, status 2" bash -c '[ "$0" = 2 ] && grep -q "^Usage:" <<<"$1" &&
        ! grep -q "unbound variable" <<<"$1"' "$rc" "$err"
done

rc=0
"$sandbox" --no-hx -- bash -c '[ ! -e /var/kqfs/hx ] && exit 3' || rc=$?
check "missing hx and the command's exit status" [ "$rc" = 3 ]

check "host /var/kqfs, /usr/dmo, /dev/log untouched" [ "$(host_state)" = "$host_before" ]
check "host /run untouched" [ "$(ls -A /run | sort)" = "$host_run" ]
check "host mount table untouched" [ "$(cat /proc/self/mountinfo)" = "$host_mounts" ]
check "host accounts untouched" bash -c '! getent passwd hadoop'
check "no process left behind" bash -c '! pgrep -f "^sleep 1000$"'
check "scratch removed" test -n "$scratch_root" -a ! -e "$scratch_root"

# A sandbox that is stopped from outside ends everything inside it and leaves
# no scratch behind.
markers=$(mktemp -d)
marker=$markers/scratch
"$sandbox" --share "$markers" -- bash -c 'echo "${SANDBOX_SCRATCH%/work}" > "$0"; exec sleep 1001' "$marker" &
pid=$!
for _ in $(seq 100); do [ -s "$marker" ] && break; sleep 0.05; done
kill -TERM "$pid"
wait "$pid"
rc=$?
check "a stopped sandbox reports the signal (128 + SIGTERM)" [ "$rc" = 143 ]
check "a stopped sandbox leaves no process" bash -c '! pgrep -f "^sleep 1001$"'
stopped_root=$(cat "$marker")
rm -rf "$markers"
check "a stopped sandbox leaves no scratch" test -n "$stopped_root" -a ! -e "$stopped_root"

echo "$fails failed"
[ "$fails" = 0 ]
