#!/usr/bin/env bash
# Copy benchmark: brivel-bench copy (one job through the transfer queue and the local
# worker) beside `cp -a`, each followed by `sync`, on the same data:
#   - one 2 GiB file on the same volume and to another volume (/dev/shm);
#   - 20,000 files of 4 KiB in 50 folders;
#   - the speed limit of 10 MB/s (10240 KiB/s) held over 10 s.
# Prints each time and the ratio brivel/cp (goals: <= 1.0 for the big file, <= 1.1 for
# the small files), both for the whole brivel-bench process and for the copy job alone
# (the time brivel-bench reports, plus its sync), the peak memory (goal < 64 MB) and the
# rate reached under the limit (goal: within 5 %): what the destination folder holds when
# the job is stopped, the file being written included (unnamed or under its hidden name).
#
# usage: bench/copy.sh [BRIVEL_BENCH_BINARY]
#   BENCH_DIR  work folder on the volume under test (default /var/tmp/brivel-bench-copy)
#   BIG_MIB    size of the big file in MiB (default 2048)
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
work=${BENCH_DIR:-/var/tmp/brivel-bench-copy}
big_mib=${BIG_MIB:-2048}
shm=/dev/shm/brivel-bench-copy-$$

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
cleanup() { rm -rf -- "$work/out" "$shm" "$work/brivel-bench"; }
trap cleanup EXIT
mkdir -p -- "$work" "$shm"
# A copy of its own, so a rebuild of the tree during the run cannot change or remove it.
cp -- "$bench" "$work/brivel-bench"
bench=$work/brivel-bench

now() { date +%s.%N; }
# Runs one command, then sync; prints the seconds taken, and keeps the seconds of the
# sync alone in $work/last.sync.
timed() {
    local start mid end
    start=$(now)
    "$@" >"$work/last.out" || { echo "failed: $*" >&2; return 1; }
    mid=$(now)
    sync
    end=$(now)
    awk -v a="$mid" -v b="$end" 'BEGIN { printf "%.3f", b - a }' >"$work/last.sync"
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
# The copy job's own time as brivel-bench measured it, plus the sync after it: the whole
# run without the start and exit of the benchmark program itself.
job_time() {
    awk -F': ' -v s="$(cat "$work/last.sync")" '/^elapsed/ { split($2, v, " "); printf "%.3f", v[1] + s }' "$work/last.out"
}
peak=0
note_peak() {
    local p
    p=$(awk -F': ' '/^peak memory/ { split($2, v, " "); print v[1] }' "$work/last.out")
    [ -n "$p" ] && peak=$(awk -v a="$peak" -v b="$p" 'BEGIN { print (b > a ? b : a) }')
    return 0
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }

# Best of three rounds for each tool, a fresh destination every time.
compare() {
    local label=$1 src=$2 dest_root=$3 goal=$4 cp_best=999999 br_best=999999 job_best=999999 t
    for round in 1 2 3; do
        rm -rf -- "$dest_root/cp" "$dest_root/br"; mkdir -p -- "$dest_root/cp" "$dest_root/br"; sync
        t=$(timed cp -a -- "$src" "$dest_root/cp/") || exit 1; cp_best=$(min "$cp_best" "$t")
        rm -rf -- "$dest_root/cp"; sync
        t=$(timed "$bench" copy "$src" "$dest_root/br") || exit 1; br_best=$(min "$br_best" "$t"); note_peak
        job_best=$(min "$job_best" "$(job_time)")
        rm -rf -- "$dest_root/br"; sync
    done
    awk -v l="$label" -v b="$br_best" -v j="$job_best" -v c="$cp_best" -v g="$goal" \
        'BEGIN { printf "%-30s cp -a %6.3f s | brivel-bench %6.3f s, ratio %.3f | copy job %6.3f s, ratio %.3f (goal <= %s)\n", l, c, b, b / c, j, j / c, g }'
}

echo "Preparing data in $work …"
if [ ! -f "$work/big.bin" ] || [ "$(stat -c %s "$work/big.bin")" -ne $((big_mib * 1048576)) ]; then
    head -c $((big_mib * 1048576)) /dev/urandom >"$work/big.bin"
fi
if [ ! -d "$work/small" ] || [ "$(find "$work/small" -type f | wc -l)" -ne 20000 ]; then
    rm -rf -- "$work/small"
    for d in $(seq -w 1 50); do
        mkdir -p -- "$work/small/folder $d"
        head -c $((400 * 4096)) /dev/urandom | (cd "$work/small/folder $d" && split -b 4096 -a 3 -d - "file ")
    done
fi
sync

compare "big file, same volume" "$work/big.bin" "$work/out" 1.0
need_kib=$((big_mib * 1024 + 65536))
free_kib=$(df -k --output=avail /dev/shm | tail -1)
if [ "$free_kib" -gt "$need_kib" ]; then
    compare "big file, to /dev/shm" "$work/big.bin" "$shm" 1.0
else
    echo "big file, to /dev/shm: skipped, /dev/shm has $((free_kib / 1024)) MiB free"
fi
compare "20,000 x 4 KiB in 50 folders" "$work/small" "$work/out" 1.1

rm -rf -- "$shm/limit"; mkdir -p -- "$shm/limit"
"$bench" copy --limit 10240 --seconds 10 "$work/big.bin" "$shm/limit" >"$work/last.out" || true
note_peak
awk -F': ' '/^rate \/ limit/ { r = $2 + 0; printf "%-34s %.0f KiB/s of 10240   deviation %.1f %% (goal <= 5 %%)\n", "limit 10 MB/s over 10 s", r * 10240, (r > 1 ? r - 1 : 1 - r) * 100 }' "$work/last.out"
echo "peak memory of brivel-bench copy: $peak MiB (goal < 64 MB)"
