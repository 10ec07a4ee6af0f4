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
# Every tool runs on a warm cache: one warm-up run each, then ROUNDS rounds in which the
# tools run in turns (the machine may be shared: each meets the same load); the figure is
# the median of the per-round ratios, with the lowest and highest. Every tool leaves
# hidden files out and reads no ignore files.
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

python3 - "$bench" "$fd" "$work/nomi" "$work/testi" "$rounds" <<'PY'
import statistics, subprocess, sys, time
bench, fd, names, texts, rounds = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return time.monotonic() - start, out

def figures(out):
    return dict(line.split(": ", 1) for line in out.strip().splitlines())

def compare(commands):
    # One warm-up run each, then `rounds` rounds in turns.
    for cmd in commands.values():
        run(cmd)
    walls = {k: [] for k in commands}
    outs = {k: [] for k in commands}
    for _ in range(rounds):
        for k, cmd in commands.items():
            w, out = run(cmd)
            walls[k].append(w)
            outs[k].append(out)
    return walls, outs

def ratios(walls, ours, other):
    r = [a / b for a, b in zip(walls[ours], walls[other])]
    return "%.2f (min %.2f, max %.2f)" % (statistics.median(r), min(r), max(r))

def ours(outs):
    # The search's own time (from the request to the last result); the whole process,
    # start-up included, is what the other tools' figures are.
    figs = [figures(o) for o in outs]
    figs.sort(key=lambda f: float(f["elapsed"].split()[0]))
    return float(figs[len(figs) // 2]["elapsed"].split()[0]), figs[len(figs) // 2]

walls, outs = compare({
    "brivel": [bench, "search-names", names, "rapporto"],
    "fd": [fd, "--no-ignore", "--ignore-case", "rapporto", names],
})
e, fig = ours(outs["brivel"])
count = len(outs["fd"][0].splitlines())
print("names, 'rapporto' (%s matches; fd %d), %d rounds:" % (fig["matches"], count, rounds))
print("  brivel-bench search-names: %.3f s (whole process %.3f s), first result after %s, peak memory %s"
      % (e, statistics.median(walls["brivel"]), fig["first result"], fig["peak memory"]))
print("  fd --no-ignore -i:         %.3f s" % statistics.median(walls["fd"]))
print("  ratio, whole processes: %s (goal: at most 1.20)" % ratios(walls, "brivel", "fd"))

walls, outs = compare({
    "brivel": [bench, "search-content", texts, "serendipita"],
    "rg": ["rg", "-i", "-l", "--no-ignore", "serendipità", texts],
    "grep": ["grep", "-ril", "serendipità", texts],
})
e, fig = ours(outs["brivel"])
print("content, 'serendipita' (accents folded by brivel; %s files; rg %d), %d rounds:"
      % (fig["matches"], len(outs["rg"][0].splitlines()), rounds))
print("  brivel-bench search-content: %.3f s (whole process %.3f s), peak memory %s"
      % (e, statistics.median(walls["brivel"]), fig["peak memory"]))
print("  rg -i -l --no-ignore:        %.3f s" % statistics.median(walls["rg"]))
print("  grep -ril:                   %.3f s" % statistics.median(walls["grep"]))
print("  ratio to rg, whole processes: %s (goal: at most 1.50)" % ratios(walls, "brivel", "rg"))
print("  ratio to grep, whole processes: %s (goal: below 1.00)" % ratios(walls, "brivel", "grep"))
PY
