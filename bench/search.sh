#!/bin/bash
# Search benchmarks: brivel-bench search-names beside fd (fd-find) on a 200,000-file tree,
# and brivel-bench search-content beside rg -i (ripgrep) and grep -ri on 1 GiB of text.
#   bench/search.sh [BRIVEL_BENCH] [FILES] [MIB]
# Defaults: build/bench/brivel-bench, 200000 files, 1024 MiB of text. The data is made in
# a private temporary folder (TMPDIR) and removed at the end. Every tool runs on a warm
# cache, the median of five runs taken in turns (the machine may be shared: each tool
# meets the same load); every tool leaves hidden files out and reads no ignore files.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
files=${2:-200000}
mib=${3:-1024}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
fd=$(command -v fdfind || command -v fd || true)
[ -n "$fd" ] || { echo "fd not found (Debian package fd-find)" >&2; exit 2; }
command -v rg >/dev/null || { echo "rg not found (Debian package ripgrep)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-search-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

python3 - "$work/nomi" "$files" "$work/testi" "$mib" <<'PY'
import os, random, sys
names_root, total, text_root, mib = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
random.seed(11)
words = ["foto", "Relazione", "file", "bozza", "IMG_", "nota", "Dati", "archivio", "città", "été", "Rapporto"]
exts = [".txt", ".jpg", ".pdf", ".dat", "", ".md"]
os.makedirs(names_root)
made, folders = 0, [names_root]
while made < total:
    parent = random.choice(folders)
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
    d = os.path.join(text_root, "gruppo%d" % (n % 40))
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

python3 - "$bench" "$fd" "$work/nomi" "$work/testi" <<'PY'
import statistics, subprocess, sys, time
bench, fd, names, texts = sys.argv[1:5]
RUNS = 5

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return time.monotonic() - start, out

def figures(out):
    return dict(line.split(": ", 1) for line in out.strip().splitlines())

def compare(commands):
    # Every command once to warm the cache, then RUNS rounds in turns; medians.
    for cmd in commands.values():
        run(cmd)
    walls = {k: [] for k in commands}
    outs = {k: [] for k in commands}
    for _ in range(RUNS):
        for k, cmd in commands.items():
            w, out = run(cmd)
            walls[k].append(w)
            outs[k].append(out)
    return {k: statistics.median(v) for k, v in walls.items()}, outs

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
w, f = walls["brivel"], walls["fd"]
count = len(outs["fd"][0].splitlines())
print("names, 'rapporto' (%s matches; fd %d), medians of %d runs:" % (fig["matches"], count, RUNS))
print("  brivel-bench search-names: %.3f s (whole process %.3f s), first result after %s, peak memory %s"
      % (e, w, fig["first result"], fig["peak memory"]))
print("  fd --no-ignore -i:         %.3f s" % f)
print("  ratio, whole processes: %.2f (goal: at most 1.20); search alone: %.2f" % (w / f, e / f))

walls, outs = compare({
    "brivel": [bench, "search-content", texts, "serendipita"],
    "rg": ["rg", "-i", "-l", "--no-ignore", "serendipità", texts],
    "grep": ["grep", "-ril", "serendipità", texts],
})
e, fig = ours(outs["brivel"])
w, r, g = walls["brivel"], walls["rg"], walls["grep"]
print("content, 'serendipita' (accents folded by brivel; %s files; rg %d), medians of %d runs:"
      % (fig["matches"], len(outs["rg"][0].splitlines()), RUNS))
print("  brivel-bench search-content: %.3f s (whole process %.3f s), peak memory %s" % (e, w, fig["peak memory"]))
print("  rg -i -l --no-ignore:        %.3f s" % r)
print("  grep -ril:                   %.3f s" % g)
print("  ratio to rg, whole processes: %.2f (goal: at most 1.50); to grep: %.2f (goal: below 1.00)" % (w / r, w / g))
PY
