#!/bin/bash
# The batch rename beside the usual tool on the same data:
#   bench/rename.sh [BRIVEL_BENCH] [PREVIEW_NAMES] [RENAMED_FILES]
# The preview of three rules over 100,000 files, once per typed letter (goal: under
# 100 ms a keystroke), and the rename of 10,000 files (a prefix put before each name)
# against Debian's Perl `rename` doing the same: its new names, a lookup of each and the
# moves, beside our preview of the names confirmed and the moves (the facts the sheet
# reads when it opens are shown apart). Best of three on a warm cache; the data lives in
# a private temporary folder removed at the end.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
names=${2:-100000}
files=${3:-10000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
perlrename=$(command -v file-rename || true)
[ -n "$perlrename" ] || { echo "Debian's rename is missing (scripts/setup.sh installs it)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-rename-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

python3 - "$bench" "$perlrename" "$work" "$names" "$files" <<'PY'
import os, shutil, subprocess, sys, time
bench, perlrename, work, names, files = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])

def make(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "file%06d.jpg" % i), "wb"):
            pass

def figures(out):
    return dict((k, v.split()[0]) for k, v in (line.split(": ", 1) for line in out.strip().splitlines()))

preview = os.path.join(work, "preview")
make(preview, names)
run = subprocess.run([bench, "renamepreview", preview], capture_output=True, text=True, check=True)
fig = figures(run.stdout)
print("preview of %s names, three rules: median %.1f ms a keystroke, slowest %.1f ms (goal: under 100 ms)"
      % (int(float(fig["names"])), float(fig["median keystroke"]), float(fig["slowest keystroke"])))
shutil.rmtree(preview)

folder = os.path.join(work, "batch")
ours, theirs = [], []
for _ in range(3):
    make(folder, files)
    listed = sorted(os.listdir(folder))
    start = time.monotonic()
    subprocess.run([perlrename, "s/^/x_/"] + listed, cwd=folder, check=True)
    theirs.append(time.monotonic() - start)
    assert sorted(os.listdir(folder)) == ["x_" + n for n in listed]
    make(folder, files)
    run = subprocess.run([bench, "renameperform", folder, "x_"], capture_output=True, text=True, check=True)
    fig = figures(run.stdout)
    ours.append(float(fig["elapsed"]))
    opening = float(fig["facts read on opening"])
    assert sorted(os.listdir(folder)) == ["x_" + n for n in listed]
print("rename of %d files: brivel %.3f s (preview and moves; the facts read when the sheet opens took %.3f s more), "
      "Debian's rename %.3f s, ratio %.2f (goal: at most 1.00)"
      % (files, min(ours), opening, min(theirs), min(ours) / min(theirs)))
PY
