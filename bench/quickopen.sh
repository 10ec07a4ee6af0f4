#!/bin/bash
# Command palette and quick select benchmarks:
#  - brivel-bench quickopen-rank: the palette's ranking of 10,000 entries beside fzf
#    --filter (Debian package fzf) on the same titles (goal: under 5 ms per keystroke, and
#    not slower than fzf), two ways: one keystroke in the open palette (the ranking alone,
#    what typing costs once the palette has folded its entries) against a whole fzf process
#    per prefix of the query (start-up, reading the list, matching); and like for like, a
#    whole brivel-bench process that reads the titles and ranks the query against a whole
#    fzf process doing the same;
#  - brivel-bench quickselect: quick select over 100,000 names, timed per keystroke (goal:
#    under 30 ms).
#   bench/quickopen.sh [BRIVEL_BENCH] [ENTRIES] [NAMES]
# The lists are made in a private temporary folder (TMPDIR) and removed at the end. Ours
# and fzf run in paired rounds (pairs.py): the median ratio with its lowest and highest.
# ROUNDS: paired rounds after one warm-up of each (default 7).
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
bench=${1:-$here/build/bench/brivel-bench}
entries=${2:-10000}
names=${3:-100000}
rounds=${ROUNDS:-7}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
command -v fzf >/dev/null || { echo "fzf not found (Debian package fzf)" >&2; exit 2; }

. "$here/bench/home.sh"
private_work quickopen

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

PYTHONPATH=$here/bench python3 - "$bench" "$work/titoli" "$work/nomi" "$rounds" <<'PY'
import statistics, sys
import pairs
bench, titles, names, rounds = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])

def fzf(query):
    return pairs.timed(["fzf", "--filter", query], ok=(0, 1), stdin=titles)

def fzf_per_prefix(query):
    # One whole fzf process for every prefix of the query: the mean and the slowest.
    def run():
        times = [fzf(query[:n])["wall"] for n in range(1, len(query) + 1)]
        return {"wall": statistics.mean(times), "slowest": max(times)}
    return run

print("load average: " + pairs.load())
print("palette ranking (%d entries):" % pairs.timed([bench, "quickopen-rank", titles, "x", "1"])["entries"])
for query in ["relazione", "foto citta", "univ 12"]:
    def palette():
        fig = pairs.timed([bench, "quickopen-rank", titles, query, "5"])
        fig["keystroke s"] = fig["keystroke mean"] / 1000
        return fig
    runs = pairs.rounds({"brivel": palette, "fzf": fzf_per_prefix(query)}, rounds)
    f = runs["brivel"][-1]
    r = pairs.ratio(runs, "brivel", "fzf", "keystroke s")
    mean = statistics.median(x["keystroke mean"] for x in runs["brivel"])
    print("  '%s': one keystroke in the open palette %.2f ms (median keystroke %.2f, slowest %.2f; %d results shown)"
          % (query, mean, f["keystroke median"], f["keystroke slowest"], f["results"]))
    print("    vs a whole fzf --filter process per prefix %.2f ms (slowest %.2f): %s; to the 5 ms goal: %.3f"
          % (pairs.median(runs, "fzf") * 1000, statistics.median(x["slowest"] for x in runs["fzf"]) * 1000,
             pairs.ratio_text(r, rounds, "1.00"), mean / 5.0))
    runs = pairs.rounds({"brivel": lambda: pairs.timed([bench, "quickopen-rank", titles, query, "1", "whole"]),
                         "fzf": lambda: fzf(query)}, rounds)
    print("    like for like, whole processes reading the titles and ranking '%s': brivel-bench %.2f ms, fzf %.2f ms; %s"
          % (query, pairs.median(runs, "brivel") * 1000, pairs.median(runs, "fzf") * 1000,
             pairs.ratio_text(pairs.ratio(runs, "brivel", "fzf"), rounds)))

print("quick select (%d names), per keystroke:" % pairs.timed([bench, "quickselect", names, "x", "1"])["names"])
for query in ["relazione", "*.jpg", ".pdf", "citta, #rosso", "f*o?o*1"]:
    f = pairs.timed([bench, "quickselect", names, query, "5"])
    print("  '%s': %.2f ms (median %.2f, slowest %.2f; %d selected); ratio to the 30 ms goal: %.2f"
          % (query, f["keystroke mean"], f["keystroke median"], f["keystroke slowest"], f["selected"],
             f["keystroke mean"] / 30.0))
print("load average: " + pairs.load())
PY
