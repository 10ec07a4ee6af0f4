#!/bin/bash
# Folder sizes of a 200,000-file tree: brivel-bench sizes beside du -sb on the same data.
#   bench/sizes.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 200000. The tree is made in
# a private temporary folder (TMPDIR) and removed at the end. Both tools run on a warm
# cache, best of three runs each.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-200000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-sizes-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
tree="$work/albero"

# Folders of 50 to 500 entries, up to five levels deep, mixed names and sizes, a few
# hidden files and symbolic links (which neither tool follows).
python3 - "$tree" "$files" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
random.seed(7)
words = ["foto", "Relazione", "file", "bozza", "IMG_", "nota", "Dati", "archivio", "città", "été"]
exts = [".txt", ".jpg", ".pdf", ".dat", "", ".tar.gz", ".md"]
os.makedirs(root)
made, folders = 0, [root]
while made < total:
    parent = random.choice(folders)
    if parent.count(os.sep) - root.count(os.sep) < 5:
        d = os.path.join(parent, "%s %d" % (random.choice(words), len(folders)))
        os.makedirs(d, exist_ok=True)
        folders.append(d)
    else:
        d = parent
    for _ in range(min(random.randint(50, 500), total - made)):
        name = "%s%d%s" % (random.choice(words), made, random.choice(exts))
        if made % 97 == 0:
            name = "." + name
        path = os.path.join(d, name)
        if made % 1013 == 0:
            os.symlink("../altrove", path)
        else:
            with open(path, "wb") as f:
                f.write(b"x" * random.choice([0, 1, 17, 512, 4096, 10000]))
        made += 1
PY

echo "files: $files"
# Best of three on a warm cache. Our figure is the service's own time from the request to
# the result (the elapsed line); the whole process, start-up included, is shown beside it.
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
ours, wall, report = None, None, ""
for _ in range(3):
    w, out = run([bench, "sizes", tree])
    fig = dict(line.split(": ", 1) for line in out.strip().splitlines())
    e = float(fig["elapsed"].split()[0])
    if ours is None or e < ours:
        ours, report = e, fig
    wall = w if wall is None else min(wall, w)
print("brivel-bench sizes: %.3f s (whole process %.3f s), %s, peak memory %s"
      % (ours, wall, report["bytes"], report["peak memory"]))
print("du -sb:             %.3f s, %s B (du also counts folders and links)" % (du_best, du_bytes))
print("ratio:              %.2f (goal: at most 1.20); whole process %.2f" % (ours / du_best, wall / du_best))
PY
