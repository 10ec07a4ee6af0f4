#!/usr/bin/env bash
# Copy benchmark: brivel-bench copy (one job through the transfer queue and the local
# worker) beside `cp -a`, each followed by `sync`, on the same data:
#   - one 2 GiB file on the same volume and to another volume (/dev/shm);
#   - 20,000 files of 4 KiB in 50 folders;
#   - the speed limit of 10 MB/s (10240 KiB/s) held over 10 s.
# The two run in paired rounds (pairs.py), a fresh destination every time; prints the
# median ratio brivel/cp with its lowest and highest (goals: <= 1.0 for the big file,
# <= 1.1 for the small files), both for the whole brivel-bench process and for the copy
# job alone (the time brivel-bench reports, plus its sync), each against the whole `cp -a`
# process and its sync; then the peak memory (goal < 64 MB) and the rate reached under the
# limit (goal: within 5 %): what the destination folder holds when the job is stopped, the
# file being written included (unnamed or under its hidden name).
#
# usage: bench/copy.sh [BRIVEL_BENCH_BINARY]
#   BENCH_DIR  work folder on the volume under test (default /var/tmp/brivel-bench-copy)
#   BIG_MIB    size of the big file in MiB (default 2048)
#   FILES      small files, in 50 folders (default 20000)
#   ROUNDS     paired rounds per case, after one warm-up of each tool (default 5)
#   CASES      what to run, comma-separated among big, big-shm, small, limit (default all)
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
work=${BENCH_DIR:-/var/tmp/brivel-bench-copy}
big_mib=${BIG_MIB:-2048}
files=${FILES:-20000}
rounds=${ROUNDS:-5}
cases=${CASES:-big,big-shm,small,limit}
here=$(cd "$(dirname "$0")" && pwd)
shm=/dev/shm/brivel-bench-copy-$$

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
cleanup() { rm -rf -- "$work/out" "$shm" "$work/brivel-bench"; }
trap cleanup EXIT
mkdir -p -- "$work" "$shm"
. "$here/home.sh"
private_home "$shm"
# A copy of its own, so a rebuild of the tree during the run cannot change or remove it.
cp -- "$bench" "$work/brivel-bench"
bench=$work/brivel-bench

echo "Preparing data in $work …"
if [ ! -f "$work/big.bin" ] || [ "$(stat -c %s "$work/big.bin")" -ne $((big_mib * 1048576)) ]; then
    head -c $((big_mib * 1048576)) /dev/urandom >"$work/big.bin"
fi
if [ ! -d "$work/small" ] || [ "$(find "$work/small" -type f | wc -l)" -ne "$files" ]; then
    rm -rf -- "$work/small"
    for d in $(seq -w 1 50); do
        mkdir -p -- "$work/small/folder $d"
        head -c $((files / 50 * 4096)) /dev/urandom | (cd "$work/small/folder $d" && split -b 4096 -a 3 -d - "file ")
    done
fi
sync
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"

need_kib=$((big_mib * 1024 + 65536))
free_kib=$(df -k --output=avail /dev/shm | tail -1)
shm_room=yes
[ "$free_kib" -gt "$need_kib" ] || shm_room="/dev/shm has $((free_kib / 1024)) MiB free"
PYTHONPATH=$here python3 - "$bench" "$work" "$shm" "$rounds" "$cases" "$shm_room" "$files" <<'PY'
import os, shutil, subprocess, sys, time
import pairs
bench, work, shm, rounds, cases, shm_room, files = sys.argv[1:8]
rounds, cases = int(rounds), cases.split(",")

def sync():
    subprocess.run(["sync"], check=True)

def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    sync()

def side(argv, dest):
    # One copy into an empty folder, then sync, both timed; the sync alone is kept apart so
    # that it can be added to the job's own time.
    def run():
        fig = pairs.timed(argv, before=lambda: fresh(dest))
        start = time.monotonic()
        sync()
        fig["sync"] = time.monotonic() - start
        fig["wall"] += fig["sync"]
        if "elapsed" in fig:
            fig["job"] = fig["elapsed"] + fig["sync"]
        shutil.rmtree(dest)
        return fig
    return run

peak = 0.0
def compare(label, src, root, goal):
    global peak
    runs = pairs.rounds({"brivel": side([bench, "copy", src, root + "/br"], root + "/br"),
                         "cp -a": side(["cp", "-a", "--", src, root + "/cp/"], root + "/cp")}, rounds)
    print(pairs.line(label, "whole processes and sync", runs, "brivel", "cp -a", goal=goal))
    print(pairs.line("", "copy job and sync vs cp -a and sync", runs, "brivel", "cp -a", "job", goal=goal))
    peak = max(peak, pairs.peak(runs, "brivel"))

if "big" in cases:
    compare("big file, same volume", work + "/big.bin", work + "/out", "1.0")
if "big-shm" in cases:
    if shm_room == "yes":
        compare("big file, to /dev/shm", work + "/big.bin", shm, "1.0")
    else:
        print("big file, to /dev/shm: skipped, " + shm_room)
if "small" in cases:
    compare("%s x 4 KiB in 50 folders" % files, work + "/small", work + "/out", "1.1")
if "limit" in cases:
    fresh(shm + "/limit")
    p = subprocess.run([bench, "copy", "--limit", "10240", "--seconds", "10", work + "/big.bin", shm + "/limit"],
                       stdout=subprocess.PIPE, text=True)
    fig = pairs.figures(p.stdout)
    peak = max(peak, fig.get("peak memory", 0.0))
    r = fig.get("rate / limit")
    if r is None:
        print("limit 10 MB/s over 10 s: the copy ended before 10 s (BIG_MIB of at least 128 holds it that long)")
    else:
        print("%-30s %.0f KiB/s of 10240, deviation %.1f %% (goal <= 5 %%)" % ("limit 10 MB/s over 10 s", r * 10240,
              abs(r - 1) * 100))
print("peak memory of brivel-bench copy: %.1f MiB (goal < 64 MB)" % peak)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
