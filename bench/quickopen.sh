#!/bin/bash
# Command palette and quick select benchmarks:
#  - brivel-bench quickopen-rank: the palette's ranking of 10,000 entries, timed per
#    keystroke, beside fzf --filter (Debian package fzf) run on the same titles with each
#    prefix of the same query (goal: under 5 ms per keystroke, and not slower than fzf);
#  - brivel-bench quickselect: quick select over 100,000 names, timed per keystroke (goal:
#    under 30 ms).
#   bench/quickopen.sh [BRIVEL_BENCH] [ENTRIES] [NAMES]
# The lists are made in a private temporary folder (TMPDIR) and removed at the end. fzf's
# figure is its whole process (start-up, reading the list, matching), the median of five
# runs per keystroke; ours is the ranking alone, as a keystroke in the open palette costs.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
entries=${2:-10000}
names=${3:-100000}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
command -v fzf >/dev/null || { echo "fzf not found (Debian package fzf)" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-quickopen-XXXXXX")
trap 'rm -rf -- "$work"' EXIT

python3 - "$work/titoli" "$entries" "$work/nomi" "$names" <<'PY'
import random, sys
titles_path, entries, names_path, names = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
random.seed(16)
words = ["Relazione", "foto", "Città", "bozza", "Progetto", "archivio", "Perché", "lavoro", "Università", "dati",
         "Fattura", "contratto", "Vacanze", "musica", "Documenti", "scansione", "Caffè", "nota", "Rapporto", "tesi"]
with open(titles_path, "w") as f:
    for i in range(entries):
        f.write(" ".join(random.choice(words) for _ in range(random.randint(1, 4))) + " %d\n" % i)
exts = [".jpg", ".pdf", ".txt", ".JPG", ".docx", ".png", "", ".tar.gz", ".mp3"]
with open(names_path, "w") as f:
    for i in range(names):
        f.write("%s_%s %d%s\n" % (random.choice(words), random.choice(words).lower(), i, random.choice(exts)))
PY

python3 - "$bench" "$work/titoli" "$work/nomi" <<'PY'
import statistics, subprocess, sys, time
bench, titles, names = sys.argv[1:4]

def figures(cmd):
    out = subprocess.run(cmd, capture_output=True, text=True, check=True).stdout
    return {k: v.split()[0] for k, v in (line.split(": ", 1) for line in out.strip().splitlines())}

def fzf_per_keystroke(query):
    # The median of five runs for every prefix, then the mean over the prefixes.
    per_prefix = []
    for n in range(1, len(query) + 1):
        runs = []
        for _ in range(6):
            with open(titles) as source:
                start = time.monotonic()
                subprocess.run(["fzf", "--filter", query[:n]], stdin=source, stdout=subprocess.DEVNULL)
                runs.append(time.monotonic() - start)
        per_prefix.append(statistics.median(runs[1:]))
    return statistics.mean(per_prefix) * 1000, max(per_prefix) * 1000

print("load average: %s" % open("/proc/loadavg").read().split(" ", 3)[:3])
print("palette ranking (%s entries), per keystroke:" % figures([bench, "quickopen-rank", titles, "x", "1"])["entries"])
for query in ["relazione", "foto citta", "univ 12"]:
    f = figures([bench, "quickopen-rank", titles, query, "30"])
    mean, slowest = fzf_per_keystroke(query)
    print("  '%s': brivel %.2f ms (median %.2f, slowest %.2f; %s results shown) | fzf --filter %.2f ms (slowest %.2f)"
          % (query, float(f["keystroke mean"]), float(f["keystroke median"]), float(f["keystroke slowest"]),
             f["results"], mean, slowest))
    print("    ratio to fzf: %.2f (goal: at most 1.00); to the 5 ms goal: %.2f"
          % (float(f["keystroke mean"]) / mean, float(f["keystroke mean"]) / 5.0))

print("quick select (%s names), per keystroke:" % figures([bench, "quickselect", names, "x", "1"])["names"])
for query in ["relazione", "*.jpg", ".pdf", "citta, #rosso", "f*o?o*1"]:
    f = figures([bench, "quickselect", names, query, "5"])
    print("  '%s': %.2f ms (median %.2f, slowest %.2f; %s selected); ratio to the 30 ms goal: %.2f"
          % (query, float(f["keystroke mean"]), float(f["keystroke median"]), float(f["keystroke slowest"]),
             f["selected"], float(f["keystroke mean"]) / 30.0))
PY
