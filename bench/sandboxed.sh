# Sourced first by a benchmark that runs inside the sandbox, so that nothing
# it makes lands on the host.  Outside the sandbox it checks that the build
# (the script's first argument, default build/default) has the sandbox and
# the programs named in $NEEDS, and runs the script again inside the
# sandbox with $SANDBOX_OPTIONS.  Inside it sets $build and $bin, and
# $BENCH_WORK to the sandbox's scratch directory for compare.sh.
if [ "${1:-}" != "--inner" ]; then
    script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
    cd "$(dirname "$0")/../.."
    build=$(cd "${1:-build/default}" && pwd)
    for p in sandbox $NEEDS; do
        [ -x "$build/bin/$p" ] || { echo "$0: $build/bin/$p is missing; build first (see bench/README.md)" >&2; exit 1; }
    done
    # shellcheck disable=SC2086 # the options are words
    exec "$build/bin/sandbox" ${SANDBOX_OPTIONS:-} -- "$script" --inner "$build"
fi
build=$2
bin=$build/bin
BENCH_WORK=$SANDBOX_SCRATCH
