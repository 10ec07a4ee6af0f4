#!/bin/bash
# Folder sizes of a 200,000-file tree: brivel-bench sizes beside du -sb on the same data.
#   bench/sizes.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 200000. The tree is made in
# a private temporary folder (TMPDIR) and removed at the end. Both tools run on a warm
# cache in paired rounds (pairs.py): the median ratio with its lowest and highest.
# ROUNDS: paired rounds after one warm-up of each (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-200000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

. "$here/bench/home.sh"
private_work sizes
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
# Our figure is the service's own time from the request to the result (the elapsed line);
# the whole process, start-up included, is shown beside it.
PYTHONPATH=$here/bench python3 - "$bench" "$tree" "$rounds" <<'PY'
import sys
import pairs
bench, tree, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("load average: " + pairs.load())
runs = pairs.rounds({"brivel": lambda: pairs.timed([bench, "sizes", tree]),
                     "du -sb": lambda: pairs.timed(["du", "-sb", "--", tree])}, rounds)
print("brivel-bench sizes: %d B, peak memory %.1f MiB; du -sb: %s B (du also counts folders and links)"
      % (runs["brivel"][-1]["bytes"], pairs.peak(runs, "brivel"), runs["du -sb"][-1]["output"].split()[0]))
print(pairs.line("sizes", "service's own time vs du process", runs, "brivel", "du -sb", "elapsed", goal="1.2"))
print(pairs.line("sizes", "whole processes", runs, "brivel", "du -sb"))
print("load average: " + pairs.load())
PY
