#!/bin/bash
# The command-line habits of every installed program: --help prints on
# standard output and exits 0, --version prints "<name> <version>" (the
# project's version) and exits 0, and the usage errors keep their texts and
# statuses; --help is no option where it stands as an option's value or
# after "--" (pathhunt) or among a request's arguments (the client).
# Runs in the sandbox, where no daemon serves the socket.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
version=$TARN_VERSION
status=0
fail() { echo "FAIL: $*" >&2; status=1; }

# check NAME WANT_STATUS WANT_OUT WANT_ERR COMMAND...: WANT_OUT and WANT_ERR
# are exact texts, or a pattern for [[ == ]] after "~".
check() {
    local name=$1 want_status=$2 want_out=$3 want_err=$4
    shift 4
    local out err rc=0
    out=$("$@" 2> "$SANDBOX_SCRATCH/err") || rc=$?
    err=$(cat "$SANDBOX_SCRATCH/err")
    [ "$rc" = "$want_status" ] || fail "$name: exit status $rc, not $want_status"
    match "$name: standard output" "$out" "$want_out"
    match "$name: standard error" "$err" "$want_err"
}
match() {
    local what=$1 got=$2 want=$3
    if [ "${want:0:1}" = "~" ]; then
        # shellcheck disable=SC2053
        [[ $got == ${want:1} ]] || fail "$what: \"$got\" does not match \"${want:1}\""
    else
        [ "$got" = "$want" ] || fail "$what: \"$got\", not \"$want\""
    fi
}

for p in tarn-connector-daemon:tarn-connector-daemon tarn-connector-launcher:tarn-connector-launcher \
         tarn-connector-client:tarn-connector-client pathhunt:pathhunt sandbox:tarn-sandbox; do
    file=${p%%:*} name=${p#*:}
    check "$name --help" 0 "~?*" "" "$bin/$file" --help
    check "$name --version" 0 "$name $version" "" "$bin/$file" --version
done
# -h stays, beside --help.
check "launcher -h" 0 "~Usage: tarn-connector-launcher *" "" "$bin/tarn-connector-launcher" -h
check "client -h" 0 "~Usage: $bin/tarn-connector-client *" "" "$bin/tarn-connector-client" -h

# Usage errors: texts and statuses as before.
check "daemon -x" 0 "" "$bin/tarn-connector-daemon: invalid option -- 'x'
Usage: $bin/tarn-connector-daemon [-v]" "$bin/tarn-connector-daemon" -x
check "launcher -x" 2 "" "~$bin/tarn-connector-launcher: invalid option -- 'x'
Usage: tarn-connector-launcher *" "$bin/tarn-connector-launcher" -x
check "launcher, relative DAEMON" 2 "" "~tarn-connector-launcher: DAEMON must be an absolute path
Usage: *" "$bin/tarn-connector-launcher" daemon
check "client -z" 2 "" "~$bin/tarn-connector-client: invalid option -- 'z'
Usage: *" "$bin/tarn-connector-client" -z e /
pathhunt_usage="Usage: pathhunt {-i {inum | inumfile}} [-0] [-S] [-t nThreads (def=16)] [-a fsName] [--] pathname
       (-i can be used multiple times to specify another inode number or file of inode numbers)
       (-a is only used by kqfileid, DO NOT specify this option if you run pathhunt directly)
       (-a with fs name and -i with inumfile are needed to scan all snapshots, used by kqfileid)
       (-S can used to trigger stat on files as part of directory scan)"
check "pathhunt -x" 1 "" "$pathhunt_usage" "$bin/pathhunt" -i 5 -x /
check "pathhunt, no arguments" 1 "" "$pathhunt_usage" "$bin/pathhunt"
check "pathhunt --help" 0 "$pathhunt_usage
       (--help prints this text, --version the version)" "" "$bin/pathhunt" --help

# --help as a value, after "--", or as a request's argument is no option.
check "pathhunt -t --help" 1 "" "$pathhunt_usage" "$bin/pathhunt" -t --help /
check "pathhunt -- --help" 2 "" "--help: No such file or directory" "$bin/pathhunt" -i 5 -- --help
check "client e --help" 3 "" \
    "$bin/tarn-connector-client: cannot connect to /var/run/norv_halvex_tcd: No such file or directory" \
    "$bin/tarn-connector-client" e --help
check "daemon word --help" 0 "~Usage: tarn-connector-daemon*" "" "$bin/tarn-connector-daemon" word --help
exit $status
