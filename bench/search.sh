#!/bin/bash
# Search benchmarks: brivel-bench search-names beside fd (fd-find) on a 200,000-file tree,
# and brivel-bench search-content beside rg -i (ripgrep) and grep -ri on 1 GiB of text.
#   bench/search.sh [BRIVEL_BENCH] [FILES] [MIB]
# Defaults: build/bench/brivel-bench, 200000 files, 1024 MiB of text. The data is made in
# a private temporary folder (TMPDIR) and removed at the end. Every tool runs on a warm
# cache, best of three; every tool leaves hidden files out and reads no ignore files.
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
import subprocess, sys, time
bench, fd, names, texts = sys.argv[1:5]

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, capture_output=True, text=True).stdout
    return time.monotonic() - start, out

def best(cmd, n=3):
    run(cmd)
    return min(run(cmd)[0] for _ in range(n))

def ours(cmd):
    # The search's own time (from the request to the last result) and the whole process,
    # start-up included, which is what the other tools' figures are.
    run(cmd)
    best_e, fig, wall = None, None, None
    for _ in range(3):
        w, out = run(cmd)
        f = dict(line.split(": ", 1) for line in out.strip().splitlines())
        e = float(f["elapsed"].split()[0])
        if best_e is None or e < best_e:
            best_e, fig = e, f
        wall = w if wall is None else min(wall, w)
    return best_e, fig, wall

e, fig, w = ours([bench, "search-names", names, "rapporto"])
f = best([fd, "--no-ignore", "--ignore-case", "rapporto", names])
count = len(run([fd, "--no-ignore", "--ignore-case", "rapporto", names])[1].splitlines())
print("names, 'rapporto' (%s matches; fd %d):" % (fig["matches"], count))
print("  brivel-bench search-names: %.3f s (whole process %.3f s), first result after %s, peak memory %s"
      % (e, w, fig["first result"], fig["peak memory"]))
print("  fd --no-ignore -i:         %.3f s" % f)
print("  ratio, whole processes: %.2f (goal: at most 1.20); search alone: %.2f" % (w / f, e / f))

e, fig, w = ours([bench, "search-content", texts, "serendipita"])
r = best(["rg", "-i", "-l", "--no-ignore", "serendipità", texts])
g = best(["grep", "-ril", "serendipità", texts])
print("content, 'serendipita' (accents folded by brivel; %s files):" % fig["matches"])
print("  brivel-bench search-content: %.3f s (whole process %.3f s), peak memory %s" % (e, w, fig["peak memory"]))
print("  rg -i -l --no-ignore:        %.3f s" % r)
print("  grep -ril:                   %.3f s" % g)
print("  ratio to rg, whole processes: %.2f (goal: at most 1.50); to grep: %.2f (goal: below 1.00)" % (w / r, w / g))
PY
