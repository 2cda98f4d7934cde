#!/bin/bash
# Randomized differential stress of pathhunt-mpi against pathhunt: each
# round makes a random tree (hard links across it, deep chains, wide
# directories, names up to 255 bytes), a random set of wanted numbers (found,
# never present, repeated, the root's) and random options, runs pathhunt
# once and `mpirun -np N pathhunt-mpi` with N from 1 to 8 (oversubscribed),
# and compares the found lines (as a set), the not-found report (byte for
# byte), the other messages (as a set) and the exit status.  A run that
# takes longer than a minute counts as a hang.  Every mismatch is printed
# with the round's seed, which replays it (MPI_STRESS_SEED=S ROUNDS=1).
#
# Usage: scripts/mpi-stress.sh [ROUNDS]        (default 20)
#   BUILD=dir          the build whose bin/ holds both programs (build/default)
#   MPI_STRESS_SEED=S  the first round's seed (default: from the clock)
# Ends with one line: "mpi-stress: N rounds, M mismatches"; the status is 0
# when there was none.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-20}
case "$rounds" in '' | *[!0-9]*) echo "usage: scripts/mpi-stress.sh [ROUNDS]" >&2; exit 2 ;; esac
bin=${BUILD:-build/default}/bin
for p in pathhunt pathhunt-mpi; do
    [ -x "$bin/$p" ] || { echo "mpi-stress: no $bin/$p (build with -DTARN_MPI=ON)" >&2; exit 2; }
done
if [ "$(id -u)" = 0 ]; then
    export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
exec python3 - "$bin" "$work" "$rounds" "${MPI_STRESS_SEED:-}" <<'EOF'
import os, random, shutil, subprocess, sys, time

bin_dir, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
seed0 = int(sys.argv[4]) if sys.argv[4] else int(time.time())
pathhunt = os.path.abspath(os.path.join(bin_dir, "pathhunt"))
spread = os.path.abspath(os.path.join(bin_dir, "pathhunt-mpi"))


def name(rng, i):
    kind = rng.random()
    if kind < 0.1:
        return ("L%d" % i + "x" * 255)[:255]
    if kind < 0.2:
        return "sp ace %d\t" % i
    return "n%d" % i


def make_tree(rng, root):
    """A random tree; the inode numbers of its entries."""
    os.mkdir(root)
    dirs, files = [root], []
    budget = rng.randint(20, 1500)
    made = 0
    while made < budget:
        shape = rng.random()
        parent = rng.choice(dirs)
        if shape < 0.05:  # a deep chain
            d = parent
            for i in range(rng.randint(10, 120)):
                d = os.path.join(d, name(rng, i) if rng.random() < 0.3 else "c")
                try:
                    os.mkdir(d)
                except OSError:
                    break
                dirs.append(d)
                made += 1
        elif shape < 0.15:  # a wide directory
            for i in range(rng.randint(20, 300)):
                p = os.path.join(parent, "w%d_%d" % (made, i))
                open(p, "w").close()
                files.append(p)
                made += 1
        elif shape < 0.35:
            d = os.path.join(parent, name(rng, made))
            try:
                os.mkdir(d)
                dirs.append(d)
            except OSError:
                pass
            made += 1
        elif shape < 0.45 and files:  # a hard link elsewhere
            try:
                os.link(rng.choice(files), os.path.join(parent, "h%d" % made))
            except OSError:
                pass
            made += 1
        elif shape < 0.5:
            try:
                os.symlink(rng.choice(dirs), os.path.join(parent, "s%d" % made))
            except OSError:
                pass
            made += 1
        else:
            p = os.path.join(parent, name(rng, made))
            try:
                open(p, "w").close()
                files.append(p)
            except OSError:
                pass
            made += 1
    numbers = set()
    for d, subdirs, names in os.walk(root):
        for n in subdirs + names:
            numbers.add(os.lstat(os.path.join(d, n)).st_ino)
    return numbers


def wanted(rng, numbers, root):
    shape = rng.random()
    pool = sorted(numbers)
    if shape < 0.2:
        chosen = pool
    elif shape < 0.4:
        chosen = rng.sample(pool, min(len(pool), rng.randint(1, 5)))
    elif shape < 0.5:
        chosen = []
    else:
        chosen = rng.sample(pool, rng.randint(0, len(pool)))
    chosen = list(chosen)
    chosen += [rng.choice([4000000000, 7777777, 12, 99999999999])
               for _ in range(rng.randint(0, 4))]
    if rng.random() < 0.3:
        chosen.append(os.stat(root).st_ino)
    if chosen and rng.random() < 0.3:
        chosen += rng.sample(chosen, min(len(chosen), 5))
    rng.shuffle(chosen)
    return "".join("%d\n" % n for n in chosen)


def run(argv, stdin, executable=None):
    start = time.monotonic()
    try:
        r = subprocess.run(argv, input=stdin, capture_output=True, timeout=60,
                           executable=executable)
    except subprocess.TimeoutExpired:
        return None, time.monotonic() - start
    return r, time.monotonic() - start


def own_messages(err):
    kept, block = [], False
    for line in err.split(b"\n"):
        if line.startswith(b"-----"):
            block = not block
            continue
        if not block:
            kept.append(line)
    return kept


def compare(one, many, sep):
    problems = []
    if many.returncode != one.returncode:
        problems.append("status %d, pathhunt %d" % (many.returncode, one.returncode))
    if sorted(many.stdout.split(sep)) != sorted(one.stdout.split(sep)):
        problems.append("found lines differ")
    mine = own_messages(many.stderr)
    theirs = one.stderr.split(b"\n")
    report = lambda lines: [l for l in lines if b"\t(notfound" in l]
    if report(mine) != report(theirs):
        problems.append("not-found report differs")
    if sorted(l for l in mine if l) != sorted(l for l in theirs if l):
        problems.append("messages differ")
    return problems


mismatches = 0
for round_no in range(rounds):
    seed = seed0 + round_no
    rng = random.Random(seed)
    root = os.path.join(work, "t%d" % round_no)
    numbers = make_tree(rng, root)
    stdin = wanted(rng, numbers, root).encode()
    opts = ["-t", str(rng.randint(1, 4))]
    sep = b"\n"
    if rng.random() < 0.3:
        opts.append("-0")
        sep = b"\0"
    if rng.random() < 0.3:
        opts += ["-s", str(rng.randint(0, 9))]
    args = opts + ["-i", "-", root]
    # Under the name of pathhunt-mpi, which the usage text shows.
    one, _ = run(["pathhunt-mpi"] + args, stdin, executable=pathhunt)
    n = rng.randint(1, 8)
    # Open MPI 4.1's mpirun itself now and then dies in its forwarding of
    # standard input; only that crash, named in its backtrace, runs again.
    for attempt in range(3):
        many, took = run(["mpirun", "--oversubscribe", "-np", str(n), spread] + args, stdin)
        if many is None or many.returncode not in (-11, 139) or \
                b"orte_iof_hnp_read_local_handler" not in many.stderr:
            break
    what = "seed %d: -np %d %s (%d entries)" % (seed, n, " ".join(opts), len(numbers))
    if one is None:
        problems = ["pathhunt itself hung"]
    elif many is None:
        problems = ["hang (over 60 s)"]
    else:
        problems = compare(one, many, sep)
    if problems:
        mismatches += 1
        print("MISMATCH %s: %s" % (what, "; ".join(problems)), flush=True)
        if many is not None:
            sys.stdout.write(many.stderr.decode(errors="replace")[-2000:])
    else:
        print("ok %s %.1fs" % (what, took), flush=True)
    shutil.rmtree(root, ignore_errors=True)
print("mpi-stress: %d rounds, %d mismatches" % (rounds, mismatches))
sys.exit(1 if mismatches else 0)
EOF
