#!/bin/bash
# The line diff and the folder comparison beside the usual tools on the same data:
#   bench/compare.sh [BRIVEL_BENCH] [LINES] [FILES]
# Two 100,000-line files with 1% of their lines changed and two disjoint ones against GNU
# diff; two 100,000-file trees (1% of the files changed, a few added and removed) against
# rsync -rlt --dry-run --itemize-changes. Best of three on a warm cache; the data lives
# in a private temporary folder removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
lines=${2:-100000}
files=${3:-100000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
command -v rsync >/dev/null || { echo "rsync is missing (scripts/setup.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-compare-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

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
for side in ("L", "R"):
    os.makedirs(os.path.join(work, side))
made, folder = 0, 0
while made < files:
    rel = "cartella %d/sotto %d" % (folder // 20, folder)
    for side in ("L", "R"):
        os.makedirs(os.path.join(work, side, rel), exist_ok=True)
    for _ in range(min(200, files - made)):
        name = "file%d.dat" % made
        data = b"x" * (made % 700)
        for side in ("L", "R"):
            if side == "R" and made % 500 == 0:
                continue  # only on the left
            p = os.path.join(work, side, rel, name)
            with open(p, "wb") as f:
                f.write(data + (b"y" if side == "R" and made % 100 == 7 else b""))
            os.utime(p, (1600000000, 1600000000 + (5000 if side == "R" and made % 100 == 7 else 0)))
        made += 1
    folder += 1
PY

python3 - "$bench" "$work" <<'PY'
import subprocess, sys, time
bench, work = sys.argv[1], sys.argv[2]

def run(cmd, ok=(0,)):
    start = time.monotonic()
    p = subprocess.run(cmd, capture_output=True, text=True)
    if p.returncode not in ok:
        raise SystemExit("%s failed: %s" % (cmd[0], p.stderr))
    return time.monotonic() - start, p.stdout

def best(cmd, ok=(0,)):
    run(cmd, ok)
    return min(run(cmd, ok)[0] for _ in range(3))

def ours(cmd):
    figures = None
    for _ in range(3):
        _, out = run(cmd)
        fig = dict(line.split(": ", 1) for line in out.strip().splitlines())
        if figures is None or float(fig["elapsed"].split()[0]) < float(figures["elapsed"].split()[0]):
            figures = fig
    return figures

for name, other in (("1% changed", "b.txt"), ("disjoint", "c.txt")):
    a, b = work + "/a.txt", work + "/" + other
    gnu = best(["diff", "--", a, b], ok=(0, 1))
    fig = ours([bench, "diff", a, b])
    t = float(fig["elapsed"].split()[0])
    print("diff, %s: brivel %.3f s (%s edits, approximate %s, peak %s), GNU diff %.3f s, ratio %.2f (goal: at most 1.00%s)"
          % (name, t, fig["edits"].split()[0], fig["approximate"].strip(), fig["peak memory"], gnu, t / gnu,
             "; under 1 s" if name == "disjoint" else ""))

L, R = work + "/L/", work + "/R/"
rs = best(["rsync", "-rlt", "--dry-run", "--itemize-changes", L, R])
fig = ours([bench, "syncscan", L, R])
t = float(fig["elapsed"].split()[0])
print("folder comparison: brivel %.3f s (%s entries, %s differing, peak %s), rsync %.3f s, ratio %.2f (goal: at most 1.00)"
      % (t, fig["entries"].split()[0], fig["differing"].split()[0], fig["peak memory"], rs, t / rs))
PY
