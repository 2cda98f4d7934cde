#!/bin/bash
# `cmake --install` of this build into a scratch directory (DESTDIR) with a
# prefix of its own: every file where the install layout puts it, the
# stand-ins only when asked for, and the unit and the pkg-config file naming
# the prefix installed to.
set -euo pipefail
B=$TARN_BUILD_DIR
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
prefix=/opt/tarn-test
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$B/CMakeCache.txt")
standin_default=$(sed -n 's/^TARN_INSTALL_STANDIN:BOOL=//p' "$B/CMakeCache.txt")

DESTDIR=$root cmake --install "$B" --prefix "$prefix" >/dev/null
expected=(
    "$prefix/sbin/tarn-connector-daemon"
    "$prefix/sbin/tarn-connector-launcher"
    "$prefix/lib/systemd/system/tarn-connector-daemon.service"
    "$prefix/lib/systemd/system/tarn-connector-daemon.socket"
    "$prefix/share/man/man8/tarn-connector-daemon.8"
    "$prefix/share/man/man8/tarn-connector-launcher.8"
    /usr/dmo/kqfs/bin/pathhunt
    "$prefix/share/man/man1/pathhunt.1"
    "$prefix/share/bash-completion/completions/pathhunt"
    "$prefix/bin/tarn-connector-client"
    "$prefix/$libdir/libtarn_client.a"
    "$prefix/include/tarn-connector/tarn_client.h"
    "$prefix/$libdir/pkgconfig/tarn-connector-client.pc"
    "$prefix/share/man/man1/tarn-connector-client.1"
    "$prefix/share/bash-completion/completions/tarn-connector-client"
    "$prefix/lib/python3/dist-packages/tarn_connector.py"
    "$prefix/$libdir/libtarn-connector.so.0"
    "$prefix/$libdir/libtarn-connector.so"
    "$prefix/include/tarn-connector/client.h"
    "$prefix/$libdir/pkgconfig/tarn-connector.pc"
)
standin=(
    "$prefix/$libdir/libtarn.so"
    /usr/dmo/kqfs/bin/kqlssnapshot
    /usr/dmo/kqfs/bin/kqfsd
    "$prefix/bin/tarn-sandbox"
    "$prefix/libexec/tarn-platform/sandbox-logsink"
    "$prefix/share/man/man1/tarn-sandbox.1"
)
if grep -q '^TARN_MPI:BOOL=ON' "$B/CMakeCache.txt"; then
    expected+=(/usr/dmo/kqfs/bin/pathhunt-mpi "$prefix/share/man/man1/pathhunt-mpi.1")
fi
# The Java client, in a build that found a JDK: the jar with its versionless
# name, the JNI library in the JNI directory.
if [ -e "$B/lib/libtarn-connector-jni.so" ]; then
    expected+=("$prefix/share/java/tarn-connector.jar" "$prefix/$libdir/jni/libtarn-connector-jni.so")
fi
for f in "${expected[@]}"; do
    [ -e "$root$f" ] || fail "cmake --install did not install $f"
done
for f in "${standin[@]}"; do
    if [ "$standin_default" = ON ]; then
        [ -e "$root$f" ] || fail "TARN_INSTALL_STANDIN is on, but $f is missing"
    else
        [ ! -e "$root$f" ] || fail "TARN_INSTALL_STANDIN is off, but $f was installed"
    fi
done
DESTDIR=$root cmake --install "$B" --prefix "$prefix" --component standin >/dev/null
for f in "${standin[@]}"; do
    [ -e "$root$f" ] || fail "--component standin did not install $f"
done
[ "$(readlink -f "$root$prefix/bin/tarn-sandbox")" = "$root$prefix/libexec/tarn-platform/sandbox" ] ||
    fail "tarn-sandbox leads to $(readlink -f "$root$prefix/bin/tarn-sandbox")"

# The header's own includes are installed with it.
out=$(echo '#include <tarn_client.h>' |
    g++ -std=c++17 -fsyntax-only -I"$root$prefix/include/tarn-connector" -x c++ - 2>&1) ||
    fail "the installed header does not compile on its own: $out"

# A C program builds against the installed C library through its pkg-config
# file, and the runtime and development parts are separate components.
flags=$(PKG_CONFIG_PATH=$root$prefix/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root \
    pkg-config --cflags --libs tarn-connector)
printf '#include <tarn-connector/client.h>\nint main(void) { tcn_close(tcn_open(NULL)); return 0; }\n' >"$root/use.c"
# shellcheck disable=SC2086
out=$(cc -Wall -Werror -o "$root/use" "$root/use.c" $flags 2>&1) ||
    fail "a C program does not build against the installed library: $out"
[ "$(objdump -p "$root/use" | awk '$1 == "NEEDED" && /tarn-connector/ {print $2}')" = libtarn-connector.so.0 ] ||
    fail "the program does not need libtarn-connector.so.0"
lib_only=$root/client-lib
DESTDIR=$lib_only cmake --install "$B" --prefix "$prefix" --component client-lib >/dev/null
[ -e "$lib_only$prefix/$libdir/libtarn-connector.so.0" ] || fail "client-lib lacks libtarn-connector.so.0"
extra=$(cd "$lib_only$prefix" && find . -not -type d -not -name 'libtarn-connector.so.0*')
[ -z "$extra" ] || fail "client-lib holds more than the runtime library: $extra"

unit=$root$prefix/lib/systemd/system/tarn-connector-daemon.service
grep -qx "ExecStart=$prefix/sbin/tarn-connector-daemon" "$unit" ||
    fail "the unit does not start the installed daemon: $(grep Exec "$unit")"
grep -qx "prefix=$prefix" "$root$prefix/$libdir/pkgconfig/tarn-connector-client.pc" ||
    fail "the pkg-config file names another prefix"
echo "install test passed"
