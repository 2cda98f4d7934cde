#!/bin/bash
# Installs, with apt-get, whatever the build, the tests and the demo need and
# this machine lacks.  Quiet when nothing is missing.  Run as root.
# "scripts/deps.sh fuzz" installs what the fuzzing (scripts/fuzz.sh) needs as
# well: clang and its libFuzzer and sanitizer runtimes.  "scripts/deps.sh
# bench" installs what the benchmarks under bench/ need as well.
set -euo pipefail
packages=(
    g++ cmake ninja-build          # the build
    libgtest-dev libgmock-dev      # the tests
    clang-format                   # the format check of the test command
    ksh                            # the command pipes of pathhunt run through /bin/ksh
    procps                         # ps, pgrep: the daemon's file-system daemon check
    util-linux bsdutils            # unshare and mount for the sandbox, logger
    attr                           # getfattr, for looking at placement hints by hand
    time                           # /usr/bin/time: peak memory in bench/pathhunt/run.sh
    dpkg-dev pkgconf lintian       # the Debian packages (dpkg-shlibdeps, lintian), pkg-config
    systemd groff-base             # systemd-analyze verify of the units, systemd-socket-activate, groff
    libsystemd-dev                 # sd_notify and sd_listen_fds of the daemon
    bash-completion                # the completion test
    python3                        # the Python client and its tests
    libopenmpi-dev openmpi-bin     # pathhunt-mpi (TARN_MPI) and mpirun for its tests
    openjdk-17-jdk-headless        # the Java client (javac, the JNI headers) and its tests
)
if [ "${1:-}" = fuzz ]; then
    packages+=(clang libclang-rt-14-dev)
fi
if [ "${1:-}" = bench ]; then
    packages+=(hyperfine libbenchmark-dev jq linux-perf)
fi
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "deps: missing packages: ${missing[*]}; run as root to install them" >&2
    exit 1
fi
echo "deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
