#!/bin/bash
# Listing a folder of 100,000 files: brivel-bench list beside GNU ls -l on the same data.
#   bench/files.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 100000. The folder is made
# in a private temporary folder (TMPDIR, which must take user extended attributes for the
# tags) and removed at the end. Both tools run on a warm cache, best of three runs each.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-list-XXXXXX")
trap 'rm -rf -- "$work"' EXIT
folder="$work/cartella"

# Mixed names with numbers inside them, many extensions, a few hidden files, folders and
# links, and one file in 500 with tags (the attribute written by plistlib).
python3 - "$folder" "$files" <<'PY'
import os, plistlib, random, sys
root, total = sys.argv[1], int(sys.argv[2])
random.seed(11)
words = ["foto", "Relazione", "file", "bozza", "IMG_", "nota", "Dati", "archivio", "città", "Été", "report v", "x"]
exts = [".txt", ".jpg", ".pdf", ".dat", "", ".tar.gz", ".md", ".png", ".docx", ".mp3", ".c", ".h"]
attr = "user.com.apple.metadata:_kMDItemUserTags"
os.makedirs(root)
for n in range(total):
    name = "%s%d %s%d%s" % (random.choice(words), random.randint(0, 99999), random.choice(words), n,
                            random.choice(exts))
    path = os.path.join(root, name)
    if n % 97 == 0:
        path = os.path.join(root, "." + name)
    if n % 1000 == 1:
        os.mkdir(path)
    elif n % 1013 == 2:
        os.symlink("altrove", path)
    else:
        with open(path, "wb") as f:
            f.write(b"x" * random.choice([0, 1, 17, 512, 4096]))
        if n % 500 == 3:
            os.setxattr(path, attr, plistlib.dumps(["Lavoro", "Urgente\n6"], fmt=plistlib.FMT_BINARY))
PY

echo "files: $files (locale for ls: ${LC_ALL:-${LANG:-C}})"
python3 - "$bench" "$folder" <<'PY'
import subprocess, sys, time
bench, folder = sys.argv[1], sys.argv[2]

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    return time.monotonic() - start, out

run(["ls", "-l", "--", folder])  # warm the cache
ls_best = min(run(["ls", "-l", "--", folder])[0] for _ in range(3))
ours, wall, report = None, None, {}
for _ in range(3):
    w, out = run([bench, "list", folder])
    fig = dict(line.split(": ", 1) for line in out.strip().splitlines())
    e = float(fig["elapsed"].split()[0])
    if ours is None or e < ours:
        ours, report = e, fig
    wall = w if wall is None else min(wall, w)
print("brivel-bench list: %.3f s (whole process %.3f s), %s items, %s tagged, peak memory %s"
      % (ours, wall, report["items"].split()[0], report["tagged"].split()[0], report["peak memory"]))
print("ls -l:             %.3f s" % ls_best)
print("ratio:             %.2f (goal: below 1.00, under 150 MiB); whole process %.2f" % (ours / ls_best, wall / ls_best))
PY
