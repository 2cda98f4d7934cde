#!/bin/bash
# Demo: where we are.
set -euo pipefail
echo "== The sandbox: the fixed paths, private to this run"
ls -ld /var/run/ /var/kqfs/hx /usr/dmo/kqfs/bin | sed 's/^/   /'
