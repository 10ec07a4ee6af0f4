#!/usr/bin/env bash
# Folder views benchmark: makes a folder of 100,000 items (files with mixed names and
# numbers inside them, a few folders) once, then runs `brivel-bench views` on it, which
# shows it as a table, an icon grid and columns offscreen, beside `brivel-bench
# views-baseline` (Qt's file-system model in a tree view) on the same folder, and prints
# each figure with its ratio to the baseline and to the goal: under 300 ms from the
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
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Each view in a process of its own, so that each peak memory is its own; the baseline is
# Qt's file-system model in a plain tree view on the same folder.
python3 - "$bench" "$dir" <<'PY'
import subprocess, sys
bench, folder = sys.argv[1], sys.argv[2]

def figures(args):
    out = subprocess.run([bench] + args, check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         text=True).stdout
    fig = {}
    for line in out.strip().splitlines():
        name, value = line.split(": ", 1)
        fig[name] = float(value.split()[0])
    return fig

base = figures(["views-baseline", folder])
b_first = base["baseline first paint after listing"]
b_mean = base["baseline repaint one screen (mean)"]
b_worst = base["baseline repaint one screen (worst)"]
b_mem = base["baseline peak memory"]
print(f"items: {int(base['baseline items'])}")
print(f"{'view':<9} {'first paint':>12} {'÷ base':>7} {'÷ 300ms':>8} {'repaint mean':>13} {'worst':>8} "
      f"{'÷ base':>7} {'÷ 16ms':>7} {'peak MiB':>9} {'÷ base':>7}")
print(f"{'baseline':<9} {b_first:>9.1f} ms {'':>7} {b_first / 300:>8.2f} {b_mean:>10.1f} ms {b_worst:>5.1f} ms "
      f"{'':>7} {b_mean / 16:>7.2f} {b_mem:>9.0f} {'':>7}")
for mode in ["list", "icons", "columns"]:
    f = figures(["views", folder, mode])
    first = f[f"{mode} first paint after listing"]
    mean = f[f"{mode} repaint one screen (mean)"]
    worst = f[f"{mode} repaint one screen (worst)"]
    mem = f["peak memory"]
    print(f"{mode:<9} {first:>9.1f} ms {first / b_first:>7.2f} {first / 300:>8.2f} {mean:>10.1f} ms {worst:>5.1f} ms "
          f"{mean / b_mean:>7.2f} {mean / 16:>7.2f} {mem:>9.0f} {mem / b_mem:>7.2f}")
PY
