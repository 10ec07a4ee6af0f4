#!/usr/bin/env bash
# Archive benchmark: brivel-bench (a pane's compress, extract and browse, through the
# transfer queue and the tool runner) beside running the same tool directly on the same data:
#   - compress a mixed tree (half text, half random bytes; files of 1 KiB to 48 MiB, most of them small) as zip
#     (`zip -r -y -q`) and as tar.gz (`bsdtar -czf`); goal: at most 1.05;
#   - extract both archives (`bsdtar -xf`); goal: at most 1.05;
#   - browse a 10,000-entry archive to the pane's first listing beside `bsdtar -tf`
#     (goal: at most 1.2), and beside `bsdtar -xf`, the extraction browsing needs.
# Ours and the tool run in paired rounds after a sync each (pairs.py); each line gives the
# median ratio with its lowest and highest, for the job alone (the time brivel-bench
# reports) and for the whole process (its start included), each against the tool's whole
# process.
#
# usage: bench/archive.sh [BRIVEL_BENCH_BINARY]
#   BENCH_DIR  work folder (default /var/tmp/brivel-bench-archive); removed at the end
#   TREE_MIB   size of the mixed tree in MiB (default 1024)
#   RUNS       paired rounds per case, after one warm-up of each (default 5)
#   CASES      what to run, comma-separated among compress, extract, open (default all)
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
work=${BENCH_DIR:-/var/tmp/brivel-bench-archive}
tree_mib=${TREE_MIB:-1024}
runs=${RUNS:-5}
cases=${CASES:-compress,extract,open}
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
rm -rf -- "$work"
mkdir -p -- "$work/data" "$work/small"
trap 'rm -rf -- "$work"' EXIT
. "$here/home.sh"
private_home "$work"
# A copy of its own, so a rebuild during the run cannot change or remove it.
cp -- "$bench" "$work/brivel-bench"
bench=$work/brivel-bench

python3 - "$work/data/albero" "$tree_mib" "$work/small/diecimila" <<'PY'
import os, random, sys
root, total, small = sys.argv[1], int(sys.argv[2]) << 20, sys.argv[3]
rng = random.Random(17)
words = [("parola%d" % i).encode() for i in range(5000)]
def text(n):
    out, size = [], 0
    while size < n:
        line = b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
        out.append(line); size += len(line)
    return b"".join(out)[:n]
written, i = 0, 0
sizes = [1 << 10, 4 << 10, 16 << 10, 64 << 10, 256 << 10, 1 << 20, 4 << 20, 16 << 20]
weights = [30, 25, 15, 10, 8, 6, 4, 2]
while written < total:
    n = min(rng.choices(sizes, weights)[0] * rng.randint(1, 3), total - written)
    d = os.path.join(root, "cartella%02d" % (i % 40), "sotto%d" % (i % 3))
    os.makedirs(d, exist_ok=True)
    data = text(n) if i % 2 == 0 else rng.randbytes(n)
    with open(os.path.join(d, "file%05d.%s" % (i, "txt" if i % 2 == 0 else "bin")), "wb") as f:
        f.write(data)
    written += n; i += 1
print("mixed tree: %d files, %d MiB" % (i, written >> 20))
# 10,000 entries: 9,800 files of 1 to 16 KiB in 200 folders.
for j in range(9800):
    d = os.path.join(small, "cartella%03d" % (j % 200))
    os.makedirs(d, exist_ok=True)
    n = rng.randint(1, 16) << 10
    with open(os.path.join(d, "file%05d.txt" % j), "wb") as f:
        f.write(text(n) if j % 2 == 0 else rng.randbytes(n))
print("browsed archive: 10000 entries")
PY
(cd "$work/small" && zip -r -y -q ../diecimila.zip ./diecimila && bsdtar -czf ../diecimila.tar.gz ./diecimila)
rm -rf -- "$work/small"

PYTHONPATH=$here python3 - "$bench" "$work" "$runs" "$cases" <<'PY'
import os, shutil, subprocess, sys
import pairs
bench, work, runs, cases = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4].split(",")
data = os.path.join(work, "data")
# brivel-bench's private home, where browsing extracts an archive (its cache): on the
# volume the tools extract to, and cleared before each run like their output.
home = os.path.join(work, "brivel-home")
env = dict(os.environ, LC_ALL="C.UTF-8", BRIVEL_BENCH_HOME=home)
print("load average: " + pairs.load())

def remove(*paths):
    for p in paths:
        if os.path.isdir(p) and not os.path.islink(p):
            shutil.rmtree(p)
        elif os.path.lexists(p):
            os.remove(p)

def compare(label, ours, tool, goal, clean=lambda: None, cwd=None):
    def before():
        clean()
        subprocess.run(["sync"], check=True)
    got = pairs.rounds({"brivel": lambda: pairs.timed(ours, env=env, before=before),
                        "tool": lambda: pairs.timed(tool, env=env, cwd=cwd, before=before)}, runs)
    print(pairs.line(label, "job vs tool process", got, "brivel", "tool", "elapsed", goal=goal))
    print(pairs.line("", "whole processes", got, "brivel", "tool", goal=goal))

tree = os.path.join(data, "albero")
base = os.path.join(work, "base")
if "compress" in cases:
    compare("compress zip (zip -r)",
            [bench, "archive-compress", "zip", tree],
            ["zip", "-r", "-y", "-q", base + ".zip", "./albero", "-x", "*.DS_Store"], "1.05",
            lambda: remove(tree + ".zip", base + ".zip"), cwd=data)
    compare("compress tar.gz (bsdtar -czf)",
            [bench, "archive-compress", "tarGz", tree],
            ["bsdtar", "-czf", base + ".tar.gz", "--exclude", ".DS_Store", "-C", data, "./albero"], "1.05",
            lambda: remove(tree + ".tar.gz", base + ".tar.gz"))
remove(tree + ".zip", tree + ".tar.gz", base + ".zip", base + ".tar.gz")
if "extract" in cases:
    subprocess.run([bench, "archive-compress", "zip", tree], check=True, capture_output=True, env=env)
    subprocess.run([bench, "archive-compress", "tarGz", tree], check=True, capture_output=True, env=env)
shutil.rmtree(tree)

out = os.path.join(work, "out")
os.makedirs(out)
def fresh_out():
    shutil.rmtree(out)
    os.makedirs(out)
if "extract" in cases:
    for archive, label in ((tree + ".zip", "extract zip (bsdtar -xf)"), (tree + ".tar.gz", "extract tar.gz (bsdtar -xf)")):
        compare(label, [bench, "archive-extract", archive, out], ["bsdtar", "-xf", archive, "-C", out], "1.05", fresh_out)
        os.remove(archive)

if "open" in cases:
    for name in ("diecimila.zip", "diecimila.tar.gz"):
        archive = os.path.join(work, name)
        compare("open %s (bsdtar -tf)" % name, [bench, "archive-open", archive], ["bsdtar", "-tf", archive], "1.2",
                lambda: remove(home))
        compare("open %s (bsdtar -xf)" % name, [bench, "archive-open", archive], ["bsdtar", "-xf", archive, "-C", out],
                "1.2", lambda: (remove(home), fresh_out()))
print("load average: " + pairs.load())
PY
