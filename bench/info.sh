#!/bin/bash
# The info window of a 100,000-file folder: how soon its first figures show, and how long
# until its measured size, beside du -sb on the same tree.
#   bench/info.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 100000. The tree is made in
# a private temporary folder (TMPDIR) and removed at the end. Both run on a warm cache,
# best of three runs each.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-info-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
tree="$work/cartella"

# Three levels of folders, 20 wide, each leaf folder with its share of the files; sizes
# from empty to 64 KiB, one hidden file in 50 and one symbolic link in 500.
python3 - "$tree" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
leaves = [os.path.join(root, "a%02d" % a, "b%02d" % b) for a in range(20) for b in range(20)]
sizes = [0, 3, 100, 1500, 4096, 9000, 65536]
for i in range(total):
    d = leaves[i % len(leaves)]
    if i < len(leaves):
        os.makedirs(d)
    name = (".n%d.txt" if i % 50 == 0 else "file %d.dat") % i
    path = os.path.join(d, name)
    if i % 500 == 7:
        os.symlink("../../altrove", path)
        continue
    with open(path, "wb") as f:
        f.write(b"y" * sizes[i % len(sizes)])
PY

echo "files: $files"
python3 - "$bench" "$tree" <<'PY'
import subprocess, sys, time
bench, tree = sys.argv[1], sys.argv[2]

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return time.monotonic() - start, out

run(["du", "-sb", "--", tree])  # warm the cache
du_best = min(run(["du", "-sb", "--", tree])[0] for _ in range(3))
du_bytes = run(["du", "-sb", "--", tree])[1].split()[0]
best = None
for _ in range(3):
    _, out = run([bench, "views-info", tree])
    fig = dict(line.split(": ", 1) for line in out.strip().splitlines())
    if best is None or float(fig["total"].split()[0]) < float(best["total"].split()[0]):
        best = fig
first = float(best["first figures"].split()[0])
total = float(best["total"].split()[0])
print("first figures:      %.1f ms (goal: under 100 ms)" % (first * 1000))
print("size shown after:   %.3f s, %s, %s, peak memory %s" % (total, best["bytes"], best["items"], best["peak memory"]))
print("du -sb:             %.3f s, %s B (du also counts the folders themselves)" % (du_best, du_bytes))
print("ratio:              %.2f (goal: at most 1.20)" % (total / du_best))
PY
