#!/bin/bash
# The batch rename beside the usual tool on the same data:
#   bench/rename.sh [BRIVEL_BENCH] [PREVIEW_NAMES] [RENAMED_FILES]
# The preview of three rules over 100,000 files, once per typed letter (goal: under
# 100 ms a keystroke), and the rename of 10,000 files (a prefix put before each name)
# against Debian's Perl `rename` doing the same (its new names, a lookup of each and the
# moves), in paired rounds on a warm cache (pairs.py): the median ratio with its lowest
# and highest, for our preview of the names confirmed and the moves (what the user waits
# for after "Rinomina"), for that plus the facts the sheet reads when it opens, and for the
# whole brivel-bench process, each against the whole `rename` process. The data lives in
# a private temporary folder removed at the end. ROUNDS: paired rounds after one warm-up
# of each (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
names=${2:-100000}
files=${3:-10000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
perlrename=$(command -v file-rename || true)
[ -n "$perlrename" ] || { echo "Debian's rename is missing (scripts/test.sh installs it)" >&2; exit 2; }

. "$here/bench/home.sh"
private_work rename

PYTHONPATH=$here/bench python3 - "$bench" "$perlrename" "$work" "$names" "$files" "$rounds" <<'PY'
import os, shutil, subprocess, sys
import pairs
bench, perlrename, work, names, files = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
rounds = int(sys.argv[6])
print("load average: " + pairs.load())

def make(folder, count):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for i in range(count):
        with open(os.path.join(folder, "file%06d.jpg" % i), "wb"):
            pass

preview = os.path.join(work, "preview")
make(preview, names)
run = subprocess.run([bench, "renamepreview", preview], capture_output=True, text=True, check=True)
fig = pairs.figures(run.stdout)
print("preview of %d names, three rules: median %.1f ms a keystroke, slowest %.1f ms (goal: under 100 ms)"
      % (fig["names"], fig["median keystroke"], fig["slowest keystroke"]))
shutil.rmtree(preview)

folder = os.path.join(work, "batch")
make(folder, files)
listed = sorted(os.listdir(folder))

def checked(argv, cwd=None):
    def run():
        fig = pairs.timed(argv, cwd=cwd, before=lambda: make(folder, files))
        assert sorted(os.listdir(folder)) == ["x_" + n for n in listed]
        if "elapsed" in fig:
            fig["with opening"] = fig["elapsed"] + fig["facts read on opening"]
        return fig
    return run

runs = pairs.rounds({"brivel": checked([bench, "renameperform", folder, "x_"]),
                     "rename": checked([perlrename, "s/^/x_/"] + listed, cwd=folder)}, rounds)
label = "rename of %d files" % files
print(pairs.line(label, "preview and moves vs rename process", runs, "brivel", "rename", "elapsed", goal="1.00"))
print(pairs.line(label, "with the facts read on opening", runs, "brivel", "rename", "with opening"))
print(pairs.line(label, "whole processes", runs, "brivel", "rename"))
print("load average: " + pairs.load())
PY
