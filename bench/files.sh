#!/bin/bash
# Listing a folder of 100,000 files: brivel-bench list beside GNU ls -l on the same data.
#   bench/files.sh [BRIVEL_BENCH] [FILES]
# BRIVEL_BENCH defaults to build/bench/brivel-bench; FILES to 100000. The folder is made
# in a private temporary folder (TMPDIR, which must take user extended attributes for the
# tags) and removed at the end. Both tools run on a warm cache in paired rounds (pairs.py):
# the median ratio with its lowest and highest, for the listing's own time and for the
# whole brivel-bench process, each against the whole `ls -l` process.
# ROUNDS: paired rounds after one warm-up of each (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-100000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }

. "$here/bench/home.sh"
private_work list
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
PYTHONPATH=$here/bench python3 - "$bench" "$folder" "$rounds" <<'PY'
import sys
import pairs
bench, folder, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
print("load average: " + pairs.load())
runs = pairs.rounds({"brivel": lambda: pairs.timed([bench, "list", folder]),
                     "ls -l": lambda: pairs.timed(["ls", "-l", "--", folder])}, rounds)
last = runs["brivel"][-1]
print("brivel-bench list: %d items, %d tagged, peak memory %.1f MiB (goal: under 150 MiB)"
      % (last["items"], last["tagged"], pairs.peak(runs, "brivel")))
print(pairs.line("list", "listing's own time vs ls -l process", runs, "brivel", "ls -l", "elapsed", goal="1.0"))
print(pairs.line("list", "whole processes", runs, "brivel", "ls -l"))
print("load average: " + pairs.load())
PY
