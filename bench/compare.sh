#!/bin/bash
# The line diff and the folder comparison beside the usual tools on the same data:
#   bench/compare.sh [BRIVEL_BENCH] [LINES] [FILES] [ROUNDS]
#
# Line diff, against GNU diff: two LINES-line files with 1% of their lines changed, two
# disjoint ones, and text of 9 distinct lines with 10% of its lines edited (past the
# budget of the shortest script: the edits are also counted against diff --minimal).
# Folder comparison of two FILES-file trees (1% of the files changed at the same size
# and date, 1% at another size, a few only on one side): by sizes and dates against
# rsync -rlt --dry-run --itemize-changes, and with "Confronta il contenuto" (every pair
# of equal size read) against diff -rq, the goal being at most 1.00.
#
# Each case runs both tools once to warm the cache, then ROUNDS rounds (default 7), each
# round running the two one after the other, the first of them in turn. It prints the
# median of the rounds' ratios (brivel / other tool) with their min and max, twice:
#   engine   the work alone, as brivel-bench times it inside its process (the diff:
#            both files loaded and diffed; the comparison: the scan);
#   process  the whole brivel-bench process, start-up and exit included, timed from
#            outside like the other tool.
# The other tool is always timed as a whole process. The data lives in a private
# temporary folder removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
lines=${2:-100000}
files=${3:-100000}
rounds=${4:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is missing (scripts/test.sh installs it)" >&2; exit 2; }
command -v diff >/dev/null || { echo "diff is missing" >&2; exit 2; }

. "$here/bench/home.sh"
private_work compare

echo "Preparing $files files per tree and $lines-line texts in $work …"
python3 - "$work" "$lines" "$files" <<'PY'
import os, random, sys
work, lines, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(11)
a = ["riga %d: %s" % (i, "".join(random.choice("abcdefghij ") for _ in range(40))) for i in range(lines)]
b = list(a)
for i in random.sample(range(lines), lines // 100):
    b[i] = b[i] + " modificata"
open(os.path.join(work, "a.txt"), "w").write("\n".join(a) + "\n")
open(os.path.join(work, "b.txt"), "w").write("\n".join(b) + "\n")
open(os.path.join(work, "c.txt"), "w").write("\n".join("altra " + l for l in a) + "\n")
# Few distinct lines, many edits: a column of repeated values.
vocab = ["valore %d" % i for i in range(9)]
v = [random.choice(vocab) for _ in range(lines)]
w = list(v)
for _ in range(lines // 10):
    op, p = random.randrange(3), random.randrange(len(w))
    if op == 0:
        del w[p]
    elif op == 1:
        w.insert(p, random.choice(vocab))
    else:
        w[p] = random.choice(vocab)
open(os.path.join(work, "v.txt"), "w").write("\n".join(v) + "\n")
open(os.path.join(work, "w.txt"), "w").write("\n".join(w) + "\n")
for side in ("L", "R"):
    os.makedirs(os.path.join(work, side))
made, folder = 0, 0
while made < files:
    rel = "cartella %d/sotto %d" % (folder // 20, folder)
    for side in ("L", "R"):
        os.makedirs(os.path.join(work, side, rel), exist_ok=True)
    for _ in range(min(200, files - made)):
        name = "file%d.dat" % made
        data = bytes([65 + made % 26]) * (made % 7000)
        for side in ("L", "R"):
            if side == "R" and made % 500 == 0:
                continue  # only on the left
            content = data
            if side == "R" and made % 100 == 7:
                content = data + b"y"  # another size
            if side == "R" and made % 100 == 9 and data:
                content = data[:-1] + b"z"  # the same size, other bytes
            p = os.path.join(work, side, rel, name)
            with open(p, "wb") as f:
                f.write(content)
            os.utime(p, (1600000000, 1600000000))
        made += 1
    folder += 1
PY

python3 - "$bench" "$work" "$rounds" <<'PY'
import statistics, subprocess, sys, time
bench, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def run(cmd, ok=(0,)):
    start = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True)
    took = time.monotonic() - start
    if p.returncode not in ok:
        raise SystemExit("%s failed (%d): %s" % (" ".join(cmd), p.returncode, p.stderr))
    return took, p.stdout

def figures(out):
    return dict(line.split(": ", 1) for line in out.strip().splitlines() if ": " in line)

def seconds(text):
    return float(text.split()[0])

def spread(values):
    return "median %.2f (min %.2f, max %.2f)" % (statistics.median(values), min(values), max(values))

def compare(label, ours, other, other_ok=(0,), goal=None):
    """Warm-up, then rounds alternating which tool goes first; ratios per round."""
    run(ours)
    run(other, other_ok)
    engine, process, times, theirs, fig = [], [], [], [], None
    for r in range(rounds):
        order = (0, 1) if r % 2 == 0 else (1, 0)
        for which in order:
            if which == 0:
                t, out = run(ours)
                fig = figures(out)
                e = seconds(fig["elapsed"])
            else:
                o, _ = run(other, other_ok)
        engine.append(e / o)
        process.append(t / o)
        times.append((e, t))
        theirs.append(o)
    print("%s (%d rounds)" % (label, rounds))
    print("  %s: %.3f s median; brivel engine %.3f s, process %.3f s median"
          % (other[0], statistics.median(theirs), statistics.median(x[0] for x in times),
             statistics.median(x[1] for x in times)))
    print("  ratio, engine:  %s%s" % (spread(engine), "  goal: at most %.2f" % goal if goal else ""))
    print("  ratio, process: %s" % spread(process))
    return fig

for name, other in (("1% changed", "b.txt"), ("disjoint", "c.txt"), ("9 distinct lines, 10% edited", "w.txt")):
    a, b = work + "/" + ("v.txt" if other == "w.txt" else "a.txt"), work + "/" + other
    fig = compare("line diff, %s: brivel-bench diff against GNU diff" % name, [bench, "diff", a, b],
                  ["diff", "--", a, b], other_ok=(0, 1))
    edits = int(seconds(fig["edits"]))
    line = "  %d edits, %s, peak %s" % (edits, "approximate" if seconds(fig["approximate"]) else "shortest script",
                                      fig["peak memory"])
    if other == "w.txt":
        _, out = run(["diff", "--minimal", "--", a, b], ok=(0, 1))
        minimum = sum(1 for l in out.splitlines() if l[:1] in "<>")
        line += "; diff --minimal: %d edits (ours %.3f of it)" % (minimum, edits / minimum)
    print(line)

L, R = work + "/L/", work + "/R/"
fig = compare("folder comparison by sizes and dates: brivel-bench syncscan against rsync -rlt --dry-run",
              [bench, "syncscan", L, R], ["rsync", "-rlt", "--dry-run", "--itemize-changes", L, R])
print("  %d entries, %d differing, peak %s" % (seconds(fig["entries"]), seconds(fig["differing"]), fig["peak memory"]))
fig = compare("folder comparison, \"Confronta il contenuto\": brivel-bench syncscan --content against diff -rq",
              [bench, "syncscan", "--content", L, R], ["diff", "-rq", L, R], other_ok=(0, 1), goal=1.0)
print("  %d entries, %d differing, peak %s" % (seconds(fig["entries"]), seconds(fig["differing"]), fig["peak memory"]))
PY
