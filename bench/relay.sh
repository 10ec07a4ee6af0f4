#!/usr/bin/env bash
# Relay benchmark: a copy from one SFTP server to another (`brivel-bench sessions relay`)
# against a download of the same item to a local folder (`brivel-bench sessions download`),
# both through the session pool and the transfer queue as the program runs them, for
#  - one large file (SIZE_MIB), and
#  - a folder of many small files (FILES files of FILE_KIB KiB in 10 subfolders).
# Timed: from the connected sessions to the end of the job (the sign-ins are left out of
# both). After one warm-up of each, every round runs both, their order swapped from round
# to round; the line gives each one's median time and speed and the median, min and max of
# the rounds' speed ratios (download time / relay time; goal >= 0.8).
# Starts two sshd of its own on free ports of 127.0.0.1 (as root: the test account
# briveltest needs it) and stops them by their pids at the end.
#
# usage: bench/relay.sh [BRIVEL_BENCH_BINARY]
#   SIZE_MIB   size of the large file in MiB (default 256)
#   FILES      files in the folder (default 2000)
#   FILE_KIB   size of each of them in KiB (default 32)
#   ROUNDS     rounds per case (default 5)
#   CASES      "file folder" (default both)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
size_mib=${SIZE_MIB:-256}
files=${FILES:-2000}
file_kib=${FILE_KIB:-32}
rounds=${ROUNDS:-5}
cases=${CASES:-file folder}

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
. "$here/sshd.sh"
sshd_setup relay
sshd_start one port
sshd_start two port2

echo "Preparing a $size_mib MiB file and $files files of $file_kib KiB …"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
mkdir "$work/data/many"
for d in $(seq 0 9); do mkdir "$work/data/many/sub$d"; done
head -c $((file_kib * 1024)) /dev/urandom >"$work/one-file"
for i in $(seq 1 "$files"); do cp "$work/one-file" "$work/data/many/sub$((i % 10))/f$i.bin"; done
chown -R "$user:$user" "$work/data"

brivel() { BRIVEL_BENCH_SECRET=$password BRIVEL_BENCH_HOSTKEY=$hostkey "$bench" "$@"; }
# The time brivel-bench reports for the job (the sign-ins left out).
job_time() { brivel "$@" | awk -F': ' '$1 == "relay" || $1 == "download" { print $2 + 0 }'; }
src() { echo "sftp://$user@127.0.0.1:$port$work/data/$1"; }
clear_copies() { rm -rf -- "${local_dir:?}"/* "${work:?}"/other/*; }

download_once() { clear_copies; job_time sessions download "$(src "$1")" "$local_dir"; }
check() { # the relayed copy is whole
    if [ -d "$work/data/$1" ]; then
        diff -rq "$work/data/$1" "$work/other/$1" >&2 || { echo "relayed folder differs" >&2; exit 1; }
    else
        cmp "$work/data/$1" "$work/other/$1" >&2 || { ls -l "$work/other" >&2; echo "relayed file differs" >&2; exit 1; }
    fi
}

# A relay, checked before anything clears its copy: its time on stdout.
relay_once() {
    local t
    clear_copies
    t=$(job_time sessions relay "$(src "$1")" "sftp://$user@127.0.0.1:$port2$work/other")
    check "$1"
    echo "$t"
}

# median of the numbers on stdin
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

measure() { # label item megabytes
    local label=$1 item=$2 mib=$3 d r
    download_once "$item" >/dev/null
    relay_once "$item" >/dev/null
    : >"$work/d" && : >"$work/r" && : >"$work/ratios"
    for i in $(seq 1 "$rounds"); do
        if [ $((i % 2)) -eq 1 ]; then
            d=$(download_once "$item"); r=$(relay_once "$item")
        else
            r=$(relay_once "$item"); d=$(download_once "$item")
        fi
        echo "$d" >>"$work/d"
        echo "$r" >>"$work/r"
        awk -v d="$d" -v r="$r" 'BEGIN { print d / r }' >>"$work/ratios"
    done
    d=$(median <"$work/d")
    r=$(median <"$work/r")
    awk -v l="$label" -v d="$d" -v r="$r" -v m="$mib" -v med="$(median <"$work/ratios")" \
        -v lo="$(sort -g "$work/ratios" | head -1)" -v hi="$(sort -g "$work/ratios" | tail -1)" -v n="$rounds" \
        'BEGIN { printf "%-28s relay %7.3f s (%6.1f MiB/s)   download %7.3f s (%6.1f MiB/s)   speed ratio %.2f (%.2f-%.2f, %d rounds; goal >= 0.8)\n", l, r, m / r, d, m / d, med, lo, hi, n }'
}

for c in $cases; do
    case $c in
    file) measure "relay of one $size_mib MiB file" file.bin "$size_mib" ;;
    folder) measure "relay of $files files" many "$(awk -v f="$files" -v k="$file_kib" 'BEGIN { print f * k / 1024 }')" ;;
    *) echo "unknown case: $c" >&2; exit 2 ;;
    esac
done
