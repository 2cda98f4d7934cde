#!/bin/sh
# Every request's handler is declared in daemon/<unit>.h and defined in
# daemon/<unit>.cc, the unit its row in requests.def names, so that a row
# always leads to the file that serves it.
#
# Usage: handler_units_test.sh DAEMON_SOURCE_DIR
set -eu
dir=$1
pairs=$(grep -o '"[a-z_]*", handle_[A-Za-z_]*' "$dir/requests.def" | tr -d '",')
[ -n "$pairs" ] || { echo "FAIL: no handler in $dir/requests.def"; exit 1; }
failed=0
while read -r unit handler; do
    for file in "$dir/$unit.h" "$dir/$unit.cc"; do
        if ! grep -q "^Reply $handler(const Fields &" "$file" 2>/dev/null; then
            echo "FAIL: $handler is not in $file"
            failed=1
        fi
    done
done <<PAIRS
$pairs
PAIRS
rows=$(grep -c "^TARN_REQUEST(" "$dir/requests.def")
named=$(grep -c ', "[a-z_]*", \(handle_[A-Za-z_]*\|nullptr\),$' "$dir/requests.def")
if [ "$rows" != "$named" ]; then
    echo "FAIL: $rows rows, but $named name a unit and a handler"
    failed=1
fi
exit $failed
