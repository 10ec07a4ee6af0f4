#!/bin/bash
# The info window of a 100,000-file folder: how soon its first figures show, and how long
# until its measured size, beside du -sb on the same tree.
#   bench/info.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 100000. The tree is made in
# a private temporary folder (TMPDIR) and removed at the end. Both run on a warm cache in
# paired rounds (pairs.py): the median ratio with its lowest and highest, for the window's
# own time in the process (from opening to the size on screen: what the user waits for)
# and for the whole brivel-bench process (a GUI application's start and exit included),
# each against the whole du process. ROUNDS: paired rounds after one warm-up (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

. "$here/bench/home.sh"
private_work info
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
PYTHONPATH=$here/bench python3 - "$bench" "$tree" "$rounds" <<'PY'
import statistics, sys
import pairs
bench, tree, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("load average: " + pairs.load())
runs = pairs.rounds({"brivel": lambda: pairs.timed([bench, "views-info", tree]),
                     "du -sb": lambda: pairs.timed(["du", "-sb", "--", tree])}, rounds)
last = runs["brivel"][-1]
first = statistics.median(r["first figures"] for r in runs["brivel"])
print("first figures:      %.1f ms, median (goal: under 100 ms)" % (first * 1000))
print("size shown:         %d B, %d items, peak memory %.1f MiB; du -sb %s B (du also counts the folders themselves)"
      % (last["bytes"], last["items"], pairs.peak(runs, "brivel"), runs["du -sb"][-1]["output"].split()[0]))
print(pairs.line("info window size", "window's own time vs du process", runs, "brivel", "du -sb", "total", goal="1.20"))
print(pairs.line("info window size", "whole processes", runs, "brivel", "du -sb"))
print("load average: " + pairs.load())
PY
