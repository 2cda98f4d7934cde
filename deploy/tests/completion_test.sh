#!/bin/bash
# Bash completion of pathhunt and tarn-connector-client, driven the way bash
# drives it: COMP_WORDS and COMP_CWORD set, the registered function called.
set -uo pipefail
framework=/usr/share/bash-completion/bash_completion
if [ ! -r "$framework" ]; then
    echo "bash-completion is not installed; skipping" >&2
    exit 77
fi
source "$framework"
source "$TARN_SOURCE_DIR/deploy/completion/pathhunt"
source "$TARN_SOURCE_DIR/deploy/completion/tarn-connector-client"
PATH=$TARN_BUILD_DIR/bin:$PATH

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/sub"
: > "$dir/file"

# complete WORD... : the completions for the last WORD, sorted, one line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    COMPREPLY=()
    local fn
    fn=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$fn" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

status=0
check() {  # check EXPECTED WORD...
    local expected=$1
    shift
    local got
    got=$(complete_line "$@")
    if [ "$got" != "$expected" ]; then
        echo "FAIL: completing '$*': got '$got', expected '$expected'" >&2
        status=1
    fi
}

check "-- --help --version -0 -S -a -i -t" pathhunt -
check "$dir/file $dir/sub"          pathhunt -i "$dir/"
check "$dir/sub"                    pathhunt -t 4 "$dir/"
check ""                            pathhunt -t ""
check "--help --version -h -i -o -q -t -x" tarn-connector-client -
check "exists"                      tarn-connector-client -t 5 ex
check "exists"                      tarn-connector-client e /x ex
check "$dir/file $dir/sub"          tarn-connector-client e "$dir/"
check "$dir/file $dir/sub"          tarn-connector-client l root m /x 0755 e "$dir/"
check ""                            tarn-connector-client m "$dir" ""
check "root"                        tarn-connector-client n "$dir" roo
check "root"                        tarn-connector-client n "$dir" root roo
check "create createAs createsnapshot createsnapshotAs createsymlink createsymlinkAs" \
                                    tarn-connector-client cre
exit $status
