#!/bin/bash
# Runs the parts of the demo, scripts/demo.d/*.sh in order, inside the sandbox.
# Each part is a short, readable session with the real programs; see demo.sh.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for part in "$here"/demo.d/*.sh; do
    [ -e "$part" ] || continue
    bash "$part"
done
echo
echo "demo finished"
