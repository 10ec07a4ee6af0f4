#!/usr/bin/env bash
# Folder views benchmark: makes a folder of 100,000 items (files with mixed names and
# numbers inside them, a few folders) once, then runs `brivel-bench views` on it, which
# shows it as a table, an icon grid and columns offscreen. Goals: under 300 ms from the
# listing's arrival to the first painted frame, under 16 ms to repaint one screen.
#
# usage: bench/views.sh [BRIVEL_BENCH_BINARY]
#   BENCH_DIR  where the folder is made (default /var/tmp/brivel-bench-views)
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
work=${BENCH_DIR:-/var/tmp/brivel-bench-views}
dir=$work/100k

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
if [ ! -f "$dir/.complete" ]; then
    rm -rf -- "$dir"
    mkdir -p -- "$dir"
    python3 - "$dir" <<'PY'
import os, sys
d = sys.argv[1]
words = ["report", "Foto", "nota", "Élan", "data", "backup", "Progetto", "zeta"]
exts = ["txt", "jpg", "pdf", "md", "", "tar.gz", "png", "csv"]
for i in range(99_900):
    name = f"{words[i % 8]} {i}" + (f".{exts[i % 7]}" if exts[i % 7] else "")
    open(os.path.join(d, name), "wb").close()
for i in range(100):
    os.mkdir(os.path.join(d, f"cartella {i}"))
PY
    touch "$dir/.complete"
fi
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$bench" views "$dir"
