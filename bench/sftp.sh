#!/usr/bin/env bash
# SFTP benchmark: brivel-bench remote get|put beside OpenSSH's `sftp` on the same
# server and the same 256 MiB file, directly on loopback and through delayproxy.py with a
# 20 ms round trip. Starts its own sshd on a free port of 127.0.0.1 (as root: it needs
# the test account briveltest) and stops it by its pid at the end.
# Prints each time (best of two rounds), the ratio brivel/sftp (goal <= 1.0) and the peak
# memory of brivel-bench (goal < 64 MB).
#
# usage: bench/sftp.sh [BRIVEL_BENCH_BINARY]
#   SIZE_MIB   size of the file in MiB (default 256)
#   ROUNDS     rounds per tool and case (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-2}
# The delay proxy comes from the shared tools beside the repository, and from there only.
proxy=$here/../../shared/tools/delayproxy.py

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
[ -f "$proxy" ] || { echo "delayproxy.py not found at ../shared/tools/ beside the repository: $proxy" >&2; exit 2; }
. "$here/sshaccount.sh"

work=$(mktemp -d /tmp/brivel-bench-sftp-XXXXXX)
chmod 755 "$work"
local_dir=$(mktemp -d /dev/shm/brivel-bench-sftp-XXXXXX)
sshd_pid=
proxy_pid=
cleanup() {
    [ "${BENCH_DEBUG:-}" ] && cat "$work/sshd.log" >&2
    [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
    [ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf -- "$work" "$local_dir"
}
trap cleanup EXIT

. "$here/ports.sh"

mkdir -p /run/sshd "$work/data"
chown "$user:$user" "$work/data"
ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/host_key"
port=$(free_port)
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1:$port
HostKey $work/host_key
PidFile $work/sshd.pid
UsePAM no
StrictModes no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AllowUsers $user
Subsystem sftp internal-sftp
EOF
/usr/sbin/sshd -D -e -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
wait_port "$port"

delayed_port=$(free_port)
python3 "$proxy" 0.010 "$delayed_port" "$port" &
proxy_pid=$!
wait_port "$delayed_port"

# Both clients check the host key: sftp against a known-hosts file, brivel against the fingerprint.
hostkey=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{ print $2 }')
for p in "$port" "$delayed_port"; do
    echo "[127.0.0.1]:$p $(cut -d' ' -f1,2 "$work/host_key.pub")"
done >"$work/known_hosts"

echo "Preparing a $size_mib MiB file …"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
chown "$user:$user" "$work/data/file.bin"
cp -- "$work/data/file.bin" "$local_dir/source.bin"
expected=$(sha256sum <"$local_dir/source.bin" | cut -d' ' -f1)

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
peak=0

run_sftp() { # direction port
    local batch
    if [ "$1" = get ]; then
        batch="get $work/data/file.bin $local_dir/sftp.bin"
    else
        batch="put $local_dir/source.bin $work/data/up-sftp.bin"
    fi
    SSHPASS=$password sshpass -e sftp -q -o UserKnownHostsFile="$work/known_hosts" -o StrictHostKeyChecking=yes \
        -o PubkeyAuthentication=no -o PreferredAuthentications=password -P "$2" "$user@127.0.0.1" <<<"$batch" >/dev/null
}
run_brivel() { # direction port
    local out
    if [ "$1" = get ]; then
        out=$(BRIVEL_BENCH_SECRET=$password BRIVEL_BENCH_HOSTKEY=$hostkey \
            "$bench" remote get "sftp://$user@127.0.0.1:$2$work/data/file.bin" "$local_dir/brivel.bin")
    else
        out=$(BRIVEL_BENCH_SECRET=$password BRIVEL_BENCH_HOSTKEY=$hostkey \
            "$bench" remote put "sftp://$user@127.0.0.1:$2$work/data/up-brivel.bin" "$local_dir/source.bin")
    fi
    local p
    p=$(awk -F': ' '/^peak memory/ { split($2, v, " "); print v[1] }' <<<"$out")
    [ -n "$p" ] && peak=$(awk -v a="$peak" -v b="$p" 'BEGIN { print (b > a ? b : a) }')
    return 0
}
check() { # file
    [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$expected" ] || { echo "content differs: $1" >&2; exit 1; }
}

compare() { # label direction port
    local sftp_best=999999 brivel_best=999999 start end
    for _ in $(seq 1 "$rounds"); do
        rm -f -- "$local_dir/sftp.bin" "$local_dir/brivel.bin" "$work/data/up-sftp.bin" "$work/data/up-brivel.bin"
        start=$(now); run_sftp "$2" "$3"; end=$(now)
        sftp_best=$(min "$sftp_best" "$(elapsed "$start" "$end")")
        start=$(now); run_brivel "$2" "$3"; end=$(now)
        brivel_best=$(min "$brivel_best" "$(elapsed "$start" "$end")")
        if [ "$2" = get ]; then check "$local_dir/sftp.bin"; check "$local_dir/brivel.bin"; else check "$work/data/up-sftp.bin"; check "$work/data/up-brivel.bin"; fi
    done
    awk -v l="$1" -v b="$brivel_best" -v s="$sftp_best" -v m="$size_mib" \
        'BEGIN { printf "%-28s brivel %7.3f s (%6.1f MiB/s)   sftp %7.3f s (%6.1f MiB/s)   ratio %.3f (goal <= 1.0)\n", l, b, m / b, s, m / s, b / s }'
}

compare "download, loopback" get "$port"
compare "upload, loopback" put "$port"
compare "download, 20 ms round trip" get "$delayed_port"
compare "upload, 20 ms round trip" put "$delayed_port"
echo "peak memory of brivel-bench remote (sftp): $peak MiB (goal < 64 MB)"
