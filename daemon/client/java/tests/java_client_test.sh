#!/bin/bash
# java_client_test.sh JAVA CLASSPATH LIBRARY WORKDIR: the Java client's test
# (TarnConnectorTest) in a JVM, as root and then as a user the daemon does not
# admit; run with the daemon up (with_daemon.sh), in the sandbox with the
# account hadoop, which owns /var/kqfs/hx.
set -euo pipefail
java=$1 classpath=$2 library=$3 work=$4
# A small, quickly started JVM: the test's work is waiting for the daemon.
jvm=("$java" -Xmx64m -XX:TieredStopAtLevel=1 -XX:-UsePerfData -Xshare:auto
     -Dtarn.connector.library="$library" -cp "$classpath" TarnConnectorTest)
rc=0
"${jvm[@]}" admitted "$work" hadoop || rc=1
# Neither root nor the owner of /var/kqfs/hx.
setpriv --reuid 4321 --regid 4321 --clear-groups "${jvm[@]}" refused || rc=1
exit "$rc"
