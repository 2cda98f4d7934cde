#!/bin/bash
# Builds the Debian packages into build/packages/: tarn-connector-daemon
# (with its launcher and systemd unit), pathhunt, pathhunt-mpi,
# tarn-connector-client, the Java client (libtarn-connector-java and
# libtarn-connector-jni, when a JDK is there),
# libtarn-connector-dev (the client library's headers, static libraries and
# pkg-config file; libtarn-connector0 too once there is a shared library)
# and tarn-platform-standin.  A build of its own with the distribution's flags (dpkg-buildflags)
# in build/package, installed to /usr.  Run as root on a fresh machine, it
# first installs what the build needs (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" = 0 ]; then
    scripts/deps.sh
fi
# The distribution's build flags, every hardening feature among them
# (CMake reads no CPPFLAGS, so the preprocessor's go with the compilers').
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# All but -Wdate-time, which warnings as errors would make fatal: the
# daemon's -v prints its build stamp, __DATE__ and __TIME__ (taken from
# SOURCE_DATE_EPOCH when that is set, so a build can still be reproduced).
CPPFLAGS=$(sed 's/\(^\| \)-Wdate-time\( \|$\)/\1/' <<<"$CPPFLAGS")
export CFLAGS="$CPPFLAGS $CFLAGS" CXXFLAGS="$CPPFLAGS $CXXFLAGS" LDFLAGS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! {
    cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DTARN_WERROR=ON -DTARN_MPI=ON &&
        cmake --build build/package --target tarn_installables &&
        rm -rf build/packages &&
        cpack --config build/package/CPackConfig.cmake -B build/packages
} >"$log" 2>&1; then
    cat "$log" >&2
    echo "package: failed" >&2
    exit 1
fi
rm -rf build/packages/_CPack_Packages
ls -1 build/packages/*.deb
