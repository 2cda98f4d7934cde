#!/bin/bash
# The Debian packages, made with CPack from this build tree, inside the
# sandbox (whose /usr, /etc and /var are overlays kept in its scratch
# directory): lintian finds no error or warning in any of them, they carry
# their dependencies (the programs need the file system's library, which
# only the stand-in provides here), install together with apt, the
# installed daemon (started through the installed launcher), client,
# client library and pathhunt work on a stand-in file system, the installed
# units pass systemd-analyze verify, and purging them stops the daemon the
# launcher started and leaves no file behind (byte-code of the Python
# module, once root has imported it, included).
set -Eeuo pipefail
B=$TARN_BUILD_DIR
work=$SANDBOX_SCRATCH
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
# Whatever else ends the test says where and why, inside a function too
# (errtrace).  (A pipe that takes only the first line reads the rest as
# well, with sed -n 1p: head would end first and fail the writer with
# SIGPIPE, which pipefail makes the test's.)
trap 'rc=$? pipe="${PIPESTATUS[*]}"
      echo "FAIL: line $LINENO: \"$BASH_COMMAND\" ended with status $rc (statuses of its pipe: $pipe)" >&2' ERR
for tool in cpack dpkg dpkg-deb dpkg-shlibdeps apt-get lintian; do
    command -v "$tool" >/dev/null || { echo "$tool is missing; skipping" >&2; exit 77; }
done
t0=$SECONDS

# The install step writes its manifests into the build tree, which is
# read-only in here: it works on an overlay whose writes stay in the scratch
# directory.
mkdir -p "$work/build-up" "$work/build-work"
mount -t overlay tarn-build -o "lowerdir=$B,upperdir=$work/build-up,workdir=$work/build-work" "$B"

# gzip, the quickest compression lintian accepts: these packages are
# installed once, right here.
cpack --config "$B/CPackConfig.cmake" -B "$work/pkg" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip \
    >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
# The packages every build makes, first; any others after them.
packages=(tarn-connector-daemon pathhunt tarn-connector-client libtarn-connector0
          libtarn-connector-dev python3-tarn-connector tarn-platform-standin)
debs=()
for p in "${packages[@]}"; do
    deb=$(ls "$work"/pkg/"${p}"_*.deb 2>/dev/null | sed -n 1p)
    [ -n "$deb" ] || fail "no package $p: $(ls "$work/pkg")"
    debs+=("$deb")
done
for deb in "$work"/pkg/*.deb; do
    p=$(dpkg-deb -f "$deb" Package)
    [[ " ${packages[*]} " == *" $p "* ]] || { packages+=("$p"); debs+=("$deb"); }
done
echo "packages made in $((SECONDS - t0)) s"

# lintian: no error, no warning (overrides, each with its reason, only for
# what the file system's fixed paths and library name force).  A build
# configured for another prefix than /usr (as the test builds are) has the
# plain lib directory, not Debian's multiarch one that scripts/package.sh
# gets, and pkg-config files there draw a warning of their own.
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$B/CMakeCache.txt")
suppress=()
# There the JNI library lands below /usr/lib as well, for which CPack adds
# ldconfig calls of its own (not in the multiarch directory).
[[ $libdir == */* ]] ||
    suppress=(--suppress-tags pkg-config-unavailable-for-cross-compilation,maintscript-calls-ldconfig)
lintian --display-info --tag-display-limit 0 "${suppress[@]}" "${debs[@]}" >"$work/lintian.log" 2>&1 || true
if grep -E '^[EW]: ' "$work/lintian.log" >"$work/lintian.bad"; then
    cat "$work/lintian.bad" >&2
    fail "lintian reports errors or warnings"
fi
# The programs are built hardened (fortified functions, stack protector,
# full RELRO, PIE): lintian notes none of its hardening tags, even as info.
if grep -E '^[EWIP]: .*hardening' "$work/lintian.log" >"$work/lintian.bad"; then
    cat "$work/lintian.bad" >&2
    fail "lintian finds programs built without hardening"
fi
echo "lintian checked at $((SECONDS - t0)) s"

depends_of() { dpkg-deb -f "$1" Depends; }
[[ $(depends_of "${debs[0]}") == *procps* ]] || fail "the daemon does not depend on procps"
[[ $(depends_of "${debs[0]}") == *libc6* ]] || fail "the daemon has no library dependencies"
[[ $(depends_of "${debs[1]}") == *ksh* ]] || fail "pathhunt does not depend on ksh"
for i in 0 1; do
    [[ ", $(depends_of "${debs[$i]}"), " == *", libtarn, "* ]] ||
        fail "${packages[$i]} does not depend on libtarn: $(depends_of "${debs[$i]}")"
done
[ "$(dpkg-deb -f "${debs[6]}" Provides)" = libtarn ] || fail "the stand-in does not provide libtarn"
summaries=$(for deb in "${debs[@]}"; do dpkg-deb -f "$deb" Description | sed -n 1p; done)
[ "$(sort -u <<<"$summaries" | wc -l)" = "${#debs[@]}" ] || fail "packages share a summary: $summaries"
dpkg-deb -I "${debs[0]}" postinst >/dev/null || fail "the daemon package has no postinst"

# Only the packages may provide the commands: the sandbox's links to the
# build tree go.
rm -rf /usr/dmo
# No manual-page index rebuild on every install in here.
echo 'man-db man-db/auto-update boolean false' | debconf-set-selections 2>/dev/null || true

# Every file of ours in the places the packages and their scripts write to.
# The overlays show the host's own changes as well (other work on this
# machine may install packages or write to /var/tmp meanwhile), so only
# names that can be ours count; everything the packages install or make
# has one of these in its path.  Not counted: dpkg's records, and the
# pages man formats into its cache when systemd-analyze looks for them.
# A file that goes while find reads its directory makes find fail, and so
# does a directory unreadable for a moment: neither is ours, and both are
# said on standard error, kept in the log.
inventory() {
    { find /usr /etc /var /opt /run -xdev -path /var/tmp -prune -o -print 2>>"$work/find.log" || true; } |
        { grep -E 'tarn|pathhunt|/kq|/usr/dmo' || true; } |
        { grep -v -E '^/var/lib/dpkg/|^/var/cache/man/|^/var/tarn(/|$)' || true; } |
        sort
}
inventory >"$work/before"

apt=(apt-get -q -y --no-install-recommends -o Dpkg::Options::=--force-unsafe-io)
# Without the stand-in nothing provides libtarn: apt refuses the programs.
if "${apt[@]}" -s install "${debs[0]}" >"$work/apt-alone.log" 2>&1; then
    fail "the daemon package installs without anything providing libtarn"
fi
grep -q 'Depends: libtarn' "$work/apt-alone.log" ||
    { cat "$work/apt-alone.log" >&2; fail "apt refused the daemon package for another reason"; }
"${apt[@]}" install "${debs[@]}" >"$work/apt-install.log" 2>&1 ||
    { cat "$work/apt-install.log" >&2; fail "apt-get install of the packages failed"; }
echo "installed at $((SECONDS - t0)) s"
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" | grep -q 'install ok installed' || fail "$p is not installed"
done
installed() {  # installed PACKAGE REGEX: the one installed file that matches
    dpkg -L "$1" | grep -E "$2" | sed -n 1p
}
daemon=$(installed tarn-connector-daemon '/sbin/tarn-connector-daemon$')
launcher=$(installed tarn-connector-daemon '/sbin/tarn-connector-launcher$')
unit=$(installed tarn-connector-daemon '/systemd/system/tarn-connector-daemon\.service$')
socket_unit=$(installed tarn-connector-daemon '/systemd/system/tarn-connector-daemon\.socket$')
client=$(installed tarn-connector-client '/bin/tarn-connector-client$')
[ -x "$daemon" ] && [ -x "$launcher" ] && [ -f "$unit" ] && [ -f "$socket_unit" ] && [ -x "$client" ] ||
    fail "daemon, launcher, units or client missing: '$daemon' '$launcher' '$unit' '$socket_unit' '$client'"
[ -x /usr/dmo/kqfs/bin/pathhunt ] || fail "pathhunt is not in /usr/dmo/kqfs/bin"
if [ -x "$B/bin/pathhunt-mpi" ]; then
    [[ " ${packages[*]} " == *" pathhunt-mpi "* ]] || fail "no package of pathhunt-mpi"
    /usr/dmo/kqfs/bin/pathhunt-mpi --version >/dev/null || fail "the installed pathhunt-mpi does not run"
fi
[ -x /usr/dmo/kqfs/bin/kqfileid ] && [ -x /usr/dmo/kqfs/bin/kqfsd ] || fail "stand-in commands missing"
for page in tarn-connector-daemon.8 tarn-connector-launcher.8 pathhunt.1 tarn-connector-client.1 tarn-sandbox.1; do
    dpkg -S "$page" >/dev/null 2>&1 || fail "manual page $page is not installed"
done

# The installed units name installed programs and are sound; every
# connection is a process, so the service's task limit is none of systemd's
# defaults.
grep -qx 'TasksMax=infinity' "$unit" || fail "the service sets no task limit of its own"
if command -v systemd-analyze >/dev/null; then
    out=$(systemd-analyze verify "$unit" "$socket_unit" 2>&1) || fail "systemd-analyze verify: $out"
    [ -z "$out" ] || fail "systemd-analyze verify: $out"
    # The service's confinement: systemd's exposure figure (0 to 10, shown
    # to one decimal) stays at the 3.9 the unit has, or below.
    out=$(systemd-analyze security --offline=true --threshold=39 --no-pager "$unit" 2>&1) ||
        fail "the service's exposure is above 3.9: $(grep -E '^✗|Overall' <<<"$out")"
fi

# The installed programs, with the installed stand-in library and commands.
/usr/dmo/kqfs/bin/kqfsd </dev/null >/dev/null 2>&1 &
kqfsd=$!
# With the launcher's own PID file, which removing the package stops it by.
setsid --wait "$launcher" "$daemon" || fail "the installed launcher failed"
daemon_pid=$(head -1 /run/tarn-connector-daemon.pid)
echo hello | "$client" -i c /var/tarn/fs0/data/f 0644 0 0 0 >/dev/null || fail "the installed client failed"
[ "$(cat /var/tarn/fs0/data/f)" = hello ] || fail "the daemon did not write the file"

# A program built against the installed client library, by its pkg-config file.
cat >"$work/probe.cc" <<'CC'
#include <tarn_client.h>
int main() {
    tarn::client::Connection c = tarn::client::Connection::open();
    if (!c.valid()) return 2;
    tarn::client::Reply reply;
    if (c.call('e', {{"/var/tarn/fs0/data/f", 0}}, &reply) != tarn::client::ReadResult::kReply) return 3;
    return reply.payload == std::string(1, '\1') ? 0 : 4;
}
CC
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/probe" "$work/probe.cc" $(pkg-config --cflags --libs tarn-connector-client) ||
    fail "cannot build against the installed client library"
"$work/probe" || fail "the program built against the library got $?"

echo "client library checked at $((SECONDS - t0)) s"

# The README's Java example, built against the installed jar, its native
# library found where the JVM looks by default: as a user, in her directory,
# it creates and appends through the daemon, writes both files passed and
# reads the one open passes.
if [[ -f $B/java/tarn-connector.jar ]]; then
    [[ " ${packages[*]} " == *" libtarn-connector-java "* ]] || fail "no package of the Java client"
    jar=/usr/share/java/tarn-connector.jar
    [ -f "$jar" ] || fail "the Java package installs no $jar"
    mkdir -p "$work/java"
    sed -n '/^### Using it from Hadoop/,/^## /p' "$TARN_SOURCE_DIR/README.md" |
        sed -n '/^```java$/,/^```$/p' | sed '1d;$d' >"$work/java/Put.java"
    grep -q 'public class Put' "$work/java/Put.java" || fail "no Java example in the README"
    javac -cp "$jar" -d "$work/java" "$work/java/Put.java" || fail "cannot build against the installed jar"
    # Not below data/, which the create above made with its file's mode 0644.
    home=/var/tarn/fs0/nobody
    mkdir -p "$home"
    chown nobody:nogroup "$home"
    out=$(java -Xshare:auto -XX:-UsePerfData -cp "$jar:$work/java" Put "$home/part-0" nobody nogroup 2>&1) ||
        fail "the Java program built against the packages failed: $out"
    [ "$out" = $'created\nappended' ] || fail "the Java program read '$out'"
    [ "$(stat -c %U:%G "$home/part-0")" = nobody:nogroup ] ||
        fail "the Java program's file belongs to $(stat -c %U:%G "$home/part-0")"
    echo "Java client checked at $((SECONDS - t0)) s"
fi
ino=$(stat -c %i /var/tarn/fs0/data/f)
out=$(/usr/dmo/kqfs/bin/pathhunt -i "$ino" /var/tarn/fs0) || fail "the installed pathhunt failed: $out"
[[ $out == *"/var/tarn/fs0/data/f" ]] || fail "pathhunt did not find the file: '$out'"

# The Python module is byte-compiled on installation, and imported by root
# as any program of root's would (writing byte-code where it finds none,
# whatever this environment says): the byte-code must go with the package.
module=$(installed python3-tarn-connector '/tarn_connector\.py$')
ls "${module%/*}"/__pycache__/tarn_connector.*.pyc >/dev/null 2>&1 ||
    fail "the Python module was not byte-compiled on installation"
env -u PYTHONDONTWRITEBYTECODE /usr/bin/python3 -c 'import tarn_connector' ||
    fail "the installed Python module does not import"

kill "$kqfsd"
wait "$kqfsd" 2>/dev/null || true
rm -rf /var/tarn/fs0/data /var/tarn/fs0/nobody

dpkg --force-unsafe-io --remove "${packages[@]}" >"$work/dpkg-remove.log" 2>&1 ||
    { cat "$work/dpkg-remove.log" >&2; fail "dpkg --remove failed"; }
for f in "$daemon" "$launcher" "$client" /usr/dmo/kqfs/bin/pathhunt /usr/dmo/kqfs/bin/kqfsd; do
    [ ! -e "$f" ] || fail "$f is still there after the removal"
done
dpkg --force-unsafe-io --purge "${packages[@]}" >"$work/dpkg-purge.log" 2>&1 ||
    { cat "$work/dpkg-purge.log" >&2; fail "dpkg --purge failed"; }
echo "purged at $((SECONDS - t0)) s"
! kill -0 "$daemon_pid" 2>/dev/null || fail "the daemon still runs after the purge"
[ ! -e /run/tarn-connector-daemon.pid ] && [ ! -e /var/run/norv_halvex_tcd ] ||
    fail "the purge left the PID file or the socket"
inventory >"$work/after"
if ! diff "$work/before" "$work/after" >"$work/left"; then
    cat "$work/left" >&2
    fail "installing and purging the packages changed the files above"
fi
echo "package test passed in $((SECONDS - t0)) s"
