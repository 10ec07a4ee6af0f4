#!/bin/bash
# Search benchmarks: brivel-bench search-names beside fd (fd-find) on a 200,000-file tree,
# and brivel-bench search-content beside rg -i (ripgrep) and grep -ri on 1 GiB of text.
#   bench/search.sh [BRIVEL_BENCH] [FILES] [MIB]
# Defaults: build/bench/brivel-bench, 200000 files, 1024 MiB of text. The data is made in
# a private temporary folder (TMPDIR) and removed at the end. Each tree holds a disk image
# mounted inside it (a fifth of the files, a quarter of the text) that every tool walks
# into: the search enters local disks mounted in its folder, and fd and rg run without
# --one-file-system. Mounting needs root; the script then runs in a mount namespace of its
# own, so that the images vanish with it. Without root the trees are one file system and
# the script says so.
# Every tool runs on a warm cache in paired rounds (bench/pairs.py): one warm-up run each,
# then ROUNDS rounds in which the tools run in turns, the first place passing on (the
# machine may be shared: each meets the same load); the figure is the median of the
# per-round ratios, with the lowest and highest. Every tool leaves hidden files out and
# reads no ignore files.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" = 0 ] && [ -z "${BRIVEL_SEARCH_BENCH_NS:-}" ] && command -v unshare >/dev/null; then
    exec env BRIVEL_SEARCH_BENCH_NS=1 unshare --mount --propagation private -- "$0" "$@"
fi
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-200000}
mib=${3:-1024}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
fd=$(command -v fdfind || command -v fd || true)
[ -n "$fd" ] || { echo "fd not found (Debian package fd-find)" >&2; exit 2; }
command -v rg >/dev/null || { echo "rg not found (Debian package ripgrep)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-search-XXXXXX")
mounted=()
cleanup() {
    for m in "${mounted[@]}"; do umount -- "$m" 2>/dev/null || true; done
    rm -rf -- "$work"
}
trap cleanup EXIT
. "$here/bench/home.sh"
private_home "$work"

# The two trees; the parts under "disco" go into the images.
python3 - "$work/nomi" "$files" "$work/testi" "$mib" <<'PY'
import os, random, sys
names_root, total, text_root, mib = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
random.seed(11)
words = ["foto", "Relazione", "file", "bozza", "IMG_", "nota", "Dati", "archivio", "città", "été", "Rapporto"]
exts = [".txt", ".jpg", ".pdf", ".dat", "", ".md"]
os.makedirs(names_root)
made, folders = 0, [names_root]
disk = os.path.join(names_root, "disco")
while made < total:
    # A fifth of the files below the folder that becomes the image.
    if made < total // 5:
        parent = random.choice([f for f in folders if f.startswith(disk)] or [disk])
    else:
        parent = random.choice([f for f in folders if not f.startswith(disk)] or [names_root])
    if parent.count(os.sep) - names_root.count(os.sep) < 6:
        d = os.path.join(parent, "%s %d" % (random.choice(words), len(folders)))
        os.makedirs(d, exist_ok=True)
        folders.append(d)
    else:
        d = parent
    for _ in range(min(random.randint(30, 300), total - made)):
        name = "%s%d%s" % (random.choice(words), made, random.choice(exts))
        if made % 97 == 0:
            name = "." + name
        open(os.path.join(d, name), "wb").close()
        made += 1
# Text in Italian words, some accented, 64 KiB to 4 MiB per file; the word looked for is rare.
vocab = ("casa città perché più caffè università lavoro giorno tempo mondo vita uomo anno "
         "parte strada acqua notte sera mattina lettera libro scuola amico famiglia paese").split()
os.makedirs(text_root)
target, written, n = mib * 1024 * 1024, 0, 0
while written < target:
    size = random.choice([65536, 262144, 1048576, 4194304])
    group = "disco/gruppo%d" % (n % 10) if written < target // 4 else "gruppo%d" % (n % 40)
    d = os.path.join(text_root, group)
    os.makedirs(d, exist_ok=True)
    chunk = " ".join(random.choice(vocab) for _ in range(4000)) + "\n"
    body = (chunk * (size // len(chunk.encode()) + 1)).encode()[:size]
    if n % 50 == 7:
        body = body[: size // 2] + " Serendipità ".encode() + body[size // 2 :]
    with open(os.path.join(d, "testo%05d.txt" % n), "wb") as f:
        f.write(body)
    written += len(body)
    n += 1
PY

# Moves a tree's "disco" folder into an ext4 image mounted in its place.
into_image() {
    local tree=$1 stage="$1.disco" image="$1.img" kib inodes
    mv -- "$tree/disco" "$stage"
    mkdir -- "$tree/disco"
    kib=$(du -sk -- "$stage" | cut -f1)
    inodes=$(find "$stage" | wc -l)
    mke2fs -q -F -t ext4 -N $((inodes * 2 + 1024)) -d "$stage" -- "$image" "$((kib * 13 / 10 + inodes * 4 + 16384))k"
    mount -o loop -- "$image" "$tree/disco"
    mounted+=("$tree/disco")
    rm -rf -- "$stage"
}
layout="one file system (no root: nothing mounted)"
if [ "$(id -u)" = 0 ] && command -v mke2fs >/dev/null; then
    if into_image "$work/nomi" && into_image "$work/testi"; then
        layout="an ext4 image mounted inside each tree"
    else
        echo "mounting an image failed: measured on one file system" >&2
    fi
fi
echo "trees: $layout"

PYTHONPATH=$here/bench python3 - "$bench" "$fd" "$work/nomi" "$work/testi" "$rounds" <<'PY'
import statistics, sys
import pairs
bench, fd, names, texts, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
print("load average: " + pairs.load())

def side(cmd):
    return lambda: pairs.timed(cmd, ok=(0, 1))

# The search's own time (from the request to the last result) and the whole process,
# start-up included, each against the other tools' whole processes.
runs = pairs.rounds({"brivel": side([bench, "search-names", names, "rapporto"]),
                     "fd": side([fd, "--no-ignore", "--ignore-case", "rapporto", names])}, rounds)
fig = runs["brivel"][-1]
print("names, 'rapporto' (%d matches; fd %d), %d rounds; first result after %.3f s (median), peak memory %.1f MiB"
      % (fig["matches"], len(runs["fd"][-1]["output"].splitlines()), rounds,
         statistics.median(r["first result"] for r in runs["brivel"]), pairs.peak(runs, "brivel")))
print(pairs.line("names", "whole processes", runs, "brivel", "fd", goal="1.20"))
print(pairs.line("names", "search's own time vs fd process", runs, "brivel", "fd", "elapsed"))

runs = pairs.rounds({"brivel": side([bench, "search-content", texts, "serendipita"]),
                     "rg": side(["rg", "-i", "-l", "--no-ignore", "serendipità", texts]),
                     "grep": side(["grep", "-ril", "serendipità", texts])}, rounds)
fig = runs["brivel"][-1]
print("content, 'serendipita' (accents folded by brivel; %d files; rg %d), %d rounds, peak memory %.1f MiB"
      % (fig["matches"], len(runs["rg"][-1]["output"].splitlines()), rounds, pairs.peak(runs, "brivel")))
print(pairs.line("content", "whole processes", runs, "brivel", "rg", goal="1.50"))
print(pairs.line("content", "whole processes", runs, "brivel", "grep", goal="1.00"))
print(pairs.line("content", "search's own time vs rg process", runs, "brivel", "rg", "elapsed"))
print("load average: " + pairs.load())
PY
