#!/usr/bin/env bash
# SFTP benchmark: brivel-bench remote get|put beside OpenSSH's `sftp` on the same
# server and the same 256 MiB file, directly on loopback and, when the delay proxy is
# there, through delayproxy.py with a 20 ms round trip. Starts its own sshd on a free port
# of 127.0.0.1 (as root: it needs the test account briveltest) and stops it by its pid at
# the end. Both tools are timed as whole processes (sign-in included), in paired rounds
# (pairs.py); prints the median ratio brivel/sftp with its lowest and highest (goal <= 1.0)
# and the peak memory of brivel-bench (goal < 64 MB).
#
# usage: bench/sftp.sh [BRIVEL_BENCH_BINARY]
#   SIZE_MIB   size of the file in MiB (default 256)
#   ROUNDS     paired rounds per case, after one warm-up of each tool (default 5)
#   DELAYPROXY the delay proxy (default: shared/tools/delayproxy.py beside the repository);
#              without it the 20 ms cases are skipped, and the script says so
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}
proxy=$(python3 "$here/pairs.py" proxy "$here")

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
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

delayed_port=
if [ -n "$proxy" ]; then
    delayed_port=$(free_port)
    python3 "$proxy" 0.010 "$delayed_port" "$port" &
    proxy_pid=$!
    wait_port "$delayed_port"
fi

# Both clients check the host key: sftp against a known-hosts file, brivel against the fingerprint.
hostkey=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{ print $2 }')
for p in "$port" $delayed_port; do
    echo "[127.0.0.1]:$p $(cut -d' ' -f1,2 "$work/host_key.pub")"
done >"$work/known_hosts"

echo "Preparing a $size_mib MiB file …"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
chown "$user:$user" "$work/data/file.bin"
cp -- "$work/data/file.bin" "$local_dir/source.bin"
expected=$(sha256sum <"$local_dir/source.bin" | cut -d' ' -f1)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$local_dir" "$user" "$password" "$hostkey" "$size_mib" "$rounds" \
    "$expected" "$port" "$delayed_port" <<'PY'
import hashlib, os, sys
import pairs
bench, work, local, user, password, hostkey, size_mib, rounds, expected, port, delayed = sys.argv[1:12]
size_mib, rounds = int(size_mib), int(rounds)
batch = os.path.join(work, "batch")

def remove(*paths):
    for p in paths:
        if os.path.lexists(p):
            os.remove(p)

def check(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    if h.hexdigest() != expected:
        sys.exit("content differs: " + path)

def sftp(direction, p):
    if direction == "get":
        target, command = local + "/sftp.bin", "get %s/data/file.bin %s/sftp.bin\n" % (work, local)
    else:
        target, command = work + "/data/up-sftp.bin", "put %s/source.bin %s/data/up-sftp.bin\n" % (local, work)
    def run():
        with open(batch, "w") as f:
            f.write(command)
        fig = pairs.timed(["sshpass", "-e", "sftp", "-q", "-o", "UserKnownHostsFile=" + work + "/known_hosts",
                           "-o", "StrictHostKeyChecking=yes", "-o", "PubkeyAuthentication=no",
                           "-o", "PreferredAuthentications=password", "-P", p, user + "@127.0.0.1"],
                          env=dict(os.environ, SSHPASS=password), stdin=batch, before=lambda: remove(target))
        check(target)
        return fig
    return run

def brivel(direction, p):
    env = dict(os.environ, BRIVEL_BENCH_SECRET=password, BRIVEL_BENCH_HOSTKEY=hostkey)
    if direction == "get":
        target = local + "/brivel.bin"
        argv = [bench, "remote", "get", "sftp://%s@127.0.0.1:%s%s/data/file.bin" % (user, p, work), target]
    else:
        target = work + "/data/up-brivel.bin"
        argv = [bench, "remote", "put", "sftp://%s@127.0.0.1:%s%s/data/up-brivel.bin" % (user, p, work),
                local + "/source.bin"]
    def run():
        fig = pairs.timed(argv, env=env, before=lambda: remove(target))
        check(target)
        return fig
    return run

peak = 0.0
cases = [("download, loopback", "get", port), ("upload, loopback", "put", port)]
cases += [("download, 20 ms round trip", "get", delayed), ("upload, 20 ms round trip", "put", delayed)]
for label, direction, p in cases:
    if not p:
        print("%-30s skipped: no delay proxy (set DELAYPROXY to delayproxy.py)" % label)
        continue
    runs = pairs.rounds({"brivel": brivel(direction, p), "sftp": sftp(direction, p)}, rounds)
    print(pairs.line(label, "whole processes, sign-in included", runs, "brivel", "sftp", goal="1.0")
          + "; brivel %.1f MiB/s" % (size_mib / pairs.median(runs, "brivel")))
    peak = max(peak, pairs.peak(runs, "brivel"))
print("peak memory of brivel-bench remote (sftp): %.1f MiB (goal < 64 MB)" % peak)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
