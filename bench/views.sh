#!/usr/bin/env bash
# Folder views benchmark: makes a folder of 100,000 items (files with mixed names and
# numbers inside them, a few folders) once, then runs `brivel-bench views` on it, which
# shows it as a table, an icon grid and columns offscreen, beside `brivel-bench
# views-baseline` (Qt's file-system model in a tree view) on the same folder, and prints
# each figure with its ratio to the baseline and to the goal: under 300 ms from the
# listing's arrival to the first painted frame, under 16 ms to repaint one screen. The
# baseline and the three views run in turns, round after round (pairs.py); each figure is
# the median, each ratio the median of the rounds' ratios with its lowest and highest.
# Then `brivel-bench views-filter` types into a pane's filter on the same folder, with and
# without everything selected, and prints the longest and the median time a key held the
# GUI thread, beside the goal of 50 ms.
#
# usage: bench/views.sh [BRIVEL_BENCH_BINARY]
#   BENCH_DIR  where the folder is made (default /var/tmp/brivel-bench-views)
#   FILES      files in the folder, beside 100 folders (default 99900)
#   ROUNDS     rounds after one warm-up of each (default 5)
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
work=${BENCH_DIR:-/var/tmp/brivel-bench-views}
files=${FILES:-99900}
rounds=${ROUNDS:-5}
dir=$work/items-$files
here=$(cd "$(dirname "$0")" && pwd)

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
if [ ! -f "$dir/.complete" ]; then
    rm -rf -- "$dir"
    mkdir -p -- "$dir"
    python3 - "$dir" "$files" <<'PY'
import os, sys
d, files = sys.argv[1], int(sys.argv[2])
words = ["report", "Foto", "nota", "Élan", "data", "backup", "Progetto", "zeta"]
exts = ["txt", "jpg", "pdf", "md", "", "tar.gz", "png", "csv"]
for i in range(files):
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
PYTHONPATH=$here python3 - "$bench" "$dir" "$rounds" <<'PY'
import statistics, sys
import pairs
bench, folder, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])

def side(args, prefix):
    def run():
        fig = pairs.timed([bench] + args + [folder] + ([] if prefix == "baseline" else [prefix]))
        return {"first": fig[prefix + " first paint after listing"], "mean": fig[prefix + " repaint one screen (mean)"],
                "worst": fig[prefix + " repaint one screen (worst)"],
                "memory": fig["baseline peak memory" if prefix == "baseline" else "peak memory"],
                "items": fig.get("baseline items", 0.0)}
    return run

print("load average: " + pairs.load())
runs = pairs.rounds({"baseline": side(["views-baseline"], "baseline"), "list": side(["views"], "list"),
                     "icons": side(["views"], "icons"), "columns": side(["views"], "columns")}, rounds)
print("items: %d; medians of %d rounds, ratios to the baseline as medians of the rounds' ratios (lowest-highest)"
      % (runs["baseline"][0]["items"], rounds))
print(f"{'view':<9} {'first paint':>12} {'÷ base':>19} {'÷ 300ms':>8} {'repaint mean':>13} {'worst':>8} "
      f"{'÷ base':>19} {'÷ 16ms':>7} {'peak MiB':>9} {'÷ base':>7}")
b_mem = pairs.median(runs, "baseline", "memory")
for mode in ["baseline", "list", "icons", "columns"]:
    first, mean = pairs.median(runs, mode, "first"), pairs.median(runs, mode, "mean")
    worst, mem = pairs.median(runs, mode, "worst"), pairs.median(runs, mode, "memory")
    if mode == "baseline":
        rf = rm = ""
        mr = ""
    else:
        f = pairs.ratio(runs, mode, "baseline", "first", "first")
        m = pairs.ratio(runs, mode, "baseline", "mean", "mean")
        rf, rm = "%.2f (%.2f-%.2f)" % f, "%.2f (%.2f-%.2f)" % m
        mr = "%.2f" % (mem / b_mem)
    print(f"{mode:<9} {first:>9.1f} ms {rf:>19} {first / 300:>8.2f} {mean:>10.1f} ms {worst:>5.1f} ms "
          f"{rm:>19} {mean / 16:>7.2f} {mem:>9.0f} {mr:>7}")

# Typing into the filter: each key's figure is the longest stretch the GUI thread spent on
# it in one go (wall clock, and the thread's own CPU time, which a busy machine does not
# inflate); the goal is under 50 ms for every key, with and without everything selected.
def typing(args, prefix):
    def run():
        fig = pairs.timed([bench, "views-filter", folder] + args)
        return {k: fig[prefix + s] for k, s in [("longest", " (longest)"), ("median", " (median)"),
                                                 ("cpu longest", " cpu (longest)"), ("cpu median", " cpu (median)")]}
    return run

keys = pairs.rounds({"none selected": typing([], "filter keystroke"),
                     "all selected": typing(["all"], "filter keystroke, all selected")}, rounds)
print("filter keystroke, 6 keys typed one by one; medians of %d rounds" % rounds)
print(f"{'selection':<14} {'longest':>10} {'median':>10} {'cpu longest':>12} {'cpu median':>11} {'÷ 50ms':>7}")
for mode in ["none selected", "all selected"]:
    f = {k: pairs.median(keys, mode, k) for k in ["longest", "median", "cpu longest", "cpu median"]}
    print(f"{mode:<14} {f['longest']:>7.1f} ms {f['median']:>7.1f} ms {f['cpu longest']:>9.1f} ms "
          f"{f['cpu median']:>8.1f} ms {f['longest'] / 50:>7.2f}")
print("load average: " + pairs.load())
PY
