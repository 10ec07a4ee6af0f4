#!/usr/bin/env bash
# SFTP benchmark: brivel-bench remote get|put beside OpenSSH's `sftp` and `lftp` on the
# same server and the same 256 MiB file, directly on loopback and, when the delay proxy is
# there, through delayproxy.py with a 20 ms round trip. Starts its own sshd on a free port
# of 127.0.0.1 (as root: it needs the test account briveltest) and stops it by its pid at
# the end. Both tools are timed as whole processes (sign-in included), in paired rounds
# (pairs.py); prints the median ratios brivel/sftp and brivel/lftp with their lowest and
# highest (goal <= 1.0) and the peak memory of brivel-bench (goal < 64 MB).
#
# usage: bench/sftp.sh [BRIVEL_BENCH_REMOTE_BINARY]
#   (brivel-bench-remote: brivel-bench's remote commands without the views' libraries)
#   SIZE_MIB   size of the file in MiB (default 256)
#   ROUNDS     paired rounds per case, after one warm-up of each tool (default 5)
#   DELAYPROXY the delay proxy (default: shared/tools/delayproxy.py beside the repository);
#              without it the 20 ms cases are skipped, and the script says so
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH_REMOTE:-$here/../build/bench/brivel-bench-remote}}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}

[ -x "$bench" ] || { echo "brivel-bench-remote not found: $bench" >&2; exit 2; }
for tool in sftp lftp sshpass; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/test.sh installs it)" >&2; exit 2; }
done
. "$here/sshd.sh"
sshd_setup sftp
sshd_start sshd port
delay_proxy "$port"
# Both clients check the host key: sftp against a known-hosts file, brivel against the fingerprint.
sshd_known_hosts "$port" $delayed

echo "Preparing a $size_mib MiB file …"
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
chown "$user:$user" "$work/data/file.bin"
cp -- "$work/data/file.bin" "$local_dir/source.bin"
expected=$(sha256sum <"$local_dir/source.bin" | cut -d' ' -f1)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$local_dir" "$user" "$password" "$hostkey" "$size_mib" "$rounds" \
    "$expected" "$port" "$delayed" <<'PY'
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

def lftp(direction, p):
    known = work + "/known_hosts"
    if direction == "get":
        target = local + "/lftp.bin"
        command = "get %s/data/file.bin -o %s" % (work, target)
    else:
        target = work + "/data/up-lftp.bin"
        command = "put %s/source.bin -o %s" % (local, target)
    connect = "ssh -a -x -o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes" % known
    script = 'set sftp:connect-program "%s"; open -u %s,%s sftp://127.0.0.1:%s; %s' % (connect, user, password, p, command)
    def run():
        fig = pairs.timed(["lftp", "-c", script], before=lambda: remove(target))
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
    runs = pairs.rounds({"brivel": brivel(direction, p), "sftp": sftp(direction, p), "lftp": lftp(direction, p)}, rounds)
    print(pairs.line(label, "whole processes, sign-in included", runs, "brivel", "sftp", goal="1.0")
          + "; brivel %.1f MiB/s" % (size_mib / pairs.median(runs, "brivel")))
    print(pairs.line(label, "whole processes, sign-in included", runs, "brivel", "lftp", goal="1.0"))
    peak = max(peak, pairs.peak(runs, "brivel"))
print("peak memory of brivel-bench remote (sftp): %.1f MiB (goal < 64 MB)" % peak)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
