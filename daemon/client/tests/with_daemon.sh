#!/bin/bash
# with_daemon.sh COMMAND [ARG...]: runs COMMAND in the sandbox while the
# daemon built here serves the socket (started through the launcher, the way
# a machine without systemd starts it), then stops the daemon.  The exit
# status is COMMAND's.
set -euo pipefail
bin=$TARN_BUILD_DIR/bin
"$bin/tarn-connector-launcher" "$bin/tarn-connector-daemon"
rc=0
"$@" || rc=$?
"$bin/tarn-connector-launcher" -s
exit "$rc"
