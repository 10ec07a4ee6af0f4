#!/bin/bash
# Git badges of one folder in a 100,000-file repository, for two panes at once:
# brivel-bench git-badges beside a single raw `git status --porcelain=v2` on the same tree.
#   bench/git.sh [BRIVEL_BENCH] [FILES]
# The repository is made in a private temporary folder and removed at the end; 1% of the
# files are changed and 200 are new. Paired rounds on a warm cache (pairs.py): the median
# ratio with its lowest and highest, for the badges' own time in the process (what a pane
# waits for) and for the whole brivel-bench process, each against the whole git process.
# ROUNDS: paired rounds after one warm-up of each (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

. "$here/bench/home.sh"
private_work git
repo="$work/repo"
mkdir -p "$repo"

python3 - "$repo" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
for i in range(total):
    d = os.path.join(root, "cartella%03d" % (i % 500), "sotto%d" % (i % 7))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%06d.txt" % i), "w") as f:
        f.write("riga %d\n" % i)
PY
git -C "$repo" init -q -b main
git -C "$repo" -c user.name=b -c user.email=b@example.invalid add -A
git -C "$repo" -c user.name=b -c user.email=b@example.invalid -c gc.auto=0 commit -q -m base
python3 - "$repo" "$files" <<'PY'
import os, sys
root, total = sys.argv[1], int(sys.argv[2])
for i in range(0, total, 100):
    with open(os.path.join(root, "cartella%03d" % (i % 500), "sotto%d" % (i % 7), "file%06d.txt" % i), "a") as f:
        f.write("cambiata\n")
for i in range(200):
    with open(os.path.join(root, "cartella%03d" % (i % 500), "nuovo%d.txt" % i), "w") as f:
        f.write("nuovo\n")
PY

echo "files: $files"
PYTHONPATH=$here/bench python3 - "$bench" "$repo" "$rounds" <<'PY'
import sys
import pairs
bench, repo, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("load average: " + pairs.load())
runs = pairs.rounds({
    "brivel": lambda: pairs.timed([bench, "git-badges", repo + "/cartella000"]),
    "git status": lambda: pairs.timed(["git", "--no-optional-locks", "status", "--porcelain=v2"], cwd=repo),
}, rounds)
last = runs["brivel"][-1]
print("brivel-bench git-badges (two panes): %d status run(s), peak memory %.1f MiB; beside one git status --porcelain=v2"
      % (last["status runs"], pairs.peak(runs, "brivel")))
print(pairs.line("git badges", "badges' own time vs git process", runs, "brivel", "git status", "elapsed", goal="1.10"))
print(pairs.line("git badges", "whole processes", runs, "brivel", "git status"))
print("load average: " + pairs.load())
PY
