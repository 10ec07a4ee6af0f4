#!/bin/bash
# Git badges of one folder in a 100,000-file repository, for two panes at once:
# brivel-bench git-badges beside a single raw `git status --porcelain=v2` on the same tree.
#   bench/git.sh [BRIVEL_BENCH] [FILES]
# The repository is made in a private temporary folder and removed at the end; 1% of the
# files are changed and 200 are new. Best of three runs each, on a warm cache.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-git-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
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
python3 - "$bench" "$repo" <<'PY'
import subprocess, sys, time
bench, repo = sys.argv[1], sys.argv[2]
folder = repo + "/cartella000"

def run(cmd, cwd=None):
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, capture_output=True, text=True, cwd=cwd).stdout
    return time.monotonic() - start, out

raw = ["git", "--no-optional-locks", "status", "--porcelain=v2"]
run(raw, repo)
git_best = min(run(raw, repo)[0] for _ in range(3))
ours, report = None, {}
for _ in range(3):
    _, out = run([bench, "git-badges", folder])
    fig = dict(line.split(": ", 1) for line in out.strip().splitlines())
    e = float(fig["elapsed"].split()[0])
    if ours is None or e < ours:
        ours, report = e, fig
print("brivel-bench git-badges (two panes): %.3f s, %s status run(s), peak memory %s"
      % (ours, report["status runs"].strip(), report["peak memory"]))
print("git status --porcelain=v2 (once):    %.3f s" % git_best)
print("ratio:                               %.2f (goal: at most 1.10)" % (ours / git_best))
PY
