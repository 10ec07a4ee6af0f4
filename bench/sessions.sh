#!/usr/bin/env bash
# Remote sessions benchmark, each figure beside its baseline on the same server:
#  - a pane listing a 10,000-entry folder over SFTP (connect included) against OpenSSH's
#    `sftp` running `ls -l` on it, on loopback and with a 20 ms round trip (goal <= 1.2);
#  - a saved SFTP connection opened up to its first listing against `ssh host true` plus
#    one `sftp` `ls` (goal <= 1.2);
#  - a 256 MiB relay from one SFTP server to another against a download of the same file
#    (speed ratio, goal >= 0.8).
# Starts two sshd of its own on free ports of 127.0.0.1 (as root: the test account
# briveltest needs it) and stops them by their pids at the end.
#
# usage: bench/sessions.sh [BRIVEL_BENCH_BINARY]
#   ENTRIES    entries of the listed folder (default 10000)
#   SIZE_MIB   size of the relayed file in MiB (default 256)
#   ROUNDS     rounds per tool and case, best kept (default 3)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
entries=${ENTRIES:-10000}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-3}
proxy=${DELAYPROXY:-$here/../../shared/tools/delayproxy.py}

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
[ -f "$proxy" ] || { echo "delayproxy.py not found: $proxy" >&2; exit 2; }
. "$here/sshaccount.sh"

work=$(mktemp -d /tmp/brivel-bench-sessions-XXXXXX)
chmod 755 "$work"
local_dir=$(mktemp -d /dev/shm/brivel-bench-sessions-XXXXXX)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf -- "$work" "$local_dir"
}
trap cleanup EXIT

. "$here/ports.sh"
. "$here/sshd.sh"

mkdir -p "$work/data" "$work/other"
chown "$user:$user" "$work/data" "$work/other"
sshd_key "$work"
sshd_start "$work" one
port=$sshd_port
sshd_start "$work" two
port2=$sshd_port
delayed=$(free_port)
python3 "$proxy" 0.010 "$delayed" "$port" &
pids+=($!)
wait_port "$delayed"
for p in "$port" "$port2" "$delayed"; do
    echo "[127.0.0.1]:$p $(cut -d' ' -f1,2 "$work/host_key.pub")"
done >"$work/known_hosts"

echo "Preparing $entries entries and a $size_mib MiB file …"
mkdir "$work/data/big"
(cd "$work/data/big" && seq -f "file-%05g.txt" 1 "$entries" | xargs touch)
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
chown -R "$user:$user" "$work/data"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
ssh_opts=(-o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes -o PubkeyAuthentication=no
    -o PreferredAuthentications=password)
brivel() { BRIVEL_BENCH_SECRET=$password BRIVEL_BENCH_HOSTKEY=$hostkey "$bench" "$@"; }
timed() { local s e; s=$(now); "$@" >/dev/null; e=$(now); elapsed "$s" "$e"; }
sftp_ls() { SSHPASS=$password sshpass -e sftp -q "${ssh_opts[@]}" -P "$1" "$user@127.0.0.1" <<<"ls -l $2"; }
ssh_true() { SSHPASS=$password sshpass -e ssh "${ssh_opts[@]}" -p "$1" "$user@127.0.0.1" true; }

listing() { # label port
    local b_best=999999 s_best=999999
    for _ in $(seq 1 "$rounds"); do
        s_best=$(min "$s_best" "$(timed sftp_ls "$2" "$work/data/big")")
        b_best=$(min "$b_best" "$(timed brivel sessions open "sftp://$user@127.0.0.1:$2$work/data/big")")
    done
    awk -v l="$1" -v b="$b_best" -v s="$s_best" \
        'BEGIN { printf "%-36s brivel %7.3f s   sftp ls -l %7.3f s   ratio %.3f (goal <= 1.2)\n", l, b, s, b / s }'
}
opening() {
    local b_best=999999 s_best=999999 t
    for _ in $(seq 1 "$rounds"); do
        t=$(awk -v a="$(timed ssh_true "$port")" -v b="$(timed sftp_ls "$port" "$work/other")" 'BEGIN { print a + b }')
        s_best=$(min "$s_best" "$t")
        b_best=$(min "$b_best" "$(timed brivel sessions open "sftp://$user@127.0.0.1:$port$work/other")")
    done
    awk -v b="$b_best" -v s="$s_best" \
        'BEGIN { printf "%-36s brivel %7.3f s   ssh true + ls %7.3f s   ratio %.3f (goal <= 1.2)\n", "open a connection to its listing", b, s, b / s }'
}
relaying() {
    local d_best=999999 r_best=999999
    for _ in $(seq 1 "$rounds"); do
        rm -f -- "$local_dir/file.bin" "$work/other/file.bin"
        d_best=$(min "$d_best" "$(timed brivel remote get "sftp://$user@127.0.0.1:$port$work/data/file.bin" "$local_dir/file.bin")")
        r_best=$(min "$r_best" "$(timed brivel sessions relay "sftp://$user@127.0.0.1:$port$work/data/file.bin" "sftp://$user@127.0.0.1:$port2$work/other")")
        cmp -s "$work/data/file.bin" "$work/other/file.bin" || { echo "relayed content differs" >&2; exit 1; }
    done
    awk -v r="$r_best" -v d="$d_best" -v m="$size_mib" \
        'BEGIN { printf "%-36s relay %7.3f s (%6.1f MiB/s)   download %7.3f s (%6.1f MiB/s)   speed ratio %.3f (goal >= 0.8)\n", "relay SFTP to SFTP", r, m / r, d, m / d, d / r }'
}

listing "list $entries entries, loopback" "$port"
listing "list $entries entries, 20 ms round trip" "$delayed"
opening
relaying
