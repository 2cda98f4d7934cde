#!/bin/bash
# The demo command: installs what is missing, builds, and runs the demo
# session (scripts/demo.d/*.sh, in order) inside the sandbox, where the real
# daemon and the real tools run on their fixed paths.  Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh default
export TARN_BUILD_DIR=$PWD/build/default TARN_SOURCE_DIR=$PWD
exec "$TARN_BUILD_DIR/bin/sandbox" --hx 0:0 -- scripts/demo-session.sh
