#!/usr/bin/env bash
# SFTP benchmark: one 256 MiB file, brivel-bench remote get|put-new (the client alone) and
# brivel-bench sessions download|upload (the program's own path: a session, then a job of
# the transfer queue) beside OpenSSH's `sftp` and `lftp` on the same server, directly on
# loopback and, when the delay proxy is there, through delayproxy.py with a 20 ms round trip.
# Brivel moves a file this large over four connections; lftp runs twice for a download, as
# `get` (one stream) and as `pget -n 4` (four, as many as Brivel's), while an upload has
# only its `put` (lftp 4.9 writes one file over one stream). Starts its own sshd on a free
# port of 127.0.0.1 (as root: it needs the test account briveltest) and stops it by its pid
# at the end. Every tool is timed as a whole process (sign-in included), in paired rounds
# (pairs.py); each line prints the load average when the case ended and the median ratio
# with its lowest and highest (goal <= 1.0), then the queue's job (from the session, open
# already as a pane has it, to the job's end) over the client's sign-in and copy (goal
# <= 1.1), and at the end the peak memory of brivel-bench (goal < 64 MB).
# libssh2 1.10 negotiates aes128-ctr with hmac-sha2-256 from OpenSSH's server, and OpenSSH's
# client chacha20-poly1305: with SAME_CIPHER=1 `sftp` and lftp's ssh are told to use
# Brivel's pair too, so the lines compare the programs and not the ciphers.
#
# usage: bench/sftp.sh [BRIVEL_BENCH_REMOTE_BINARY [BRIVEL_BENCH_BINARY]]
#   (brivel-bench-remote: brivel-bench's remote commands without the views' libraries)
#   SIZE_MIB    size of the file in MiB (default 256)
#   ROUNDS      paired rounds per case, after one warm-up of each tool (default 5)
#   WAYS        "get put" (default both)
#   SAME_CIPHER 1: the OpenSSH clients use aes128-ctr and hmac-sha2-256 as Brivel does
#   PIN         CPUs every timed tool runs on, as taskset takes them (say 0-3; default none)
#   DELAYPROXY  the delay proxy (default: shared/tools/delayproxy.py beside the repository);
#               without it the 20 ms cases are skipped, and the script says so
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH_REMOTE:-$here/../build/bench/brivel-bench-remote}}
full=${2:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}
ways=${WAYS:-get put}
same_cipher=${SAME_CIPHER:-0}

[ -x "$bench" ] || { echo "brivel-bench-remote not found: $bench" >&2; exit 2; }
[ -x "$full" ] || { echo "brivel-bench not found: $full" >&2; exit 2; }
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
mkdir "$work/data/queue"
chown "$user:$user" "$work/data/file.bin" "$work/data/queue"
cp -- "$work/data/file.bin" "$local_dir/source.bin"
expected=$(sha256sum <"$local_dir/source.bin" | cut -d' ' -f1)

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$local_dir" "$user" "$password" "$hostkey" "$size_mib" "$rounds" \
    "$expected" "$port" "$delayed" "$full" "$ways" "$same_cipher" <<'PY'
import hashlib, os, shutil, sys
import pairs
bench, work, local, user, password, hostkey, size_mib, rounds, expected, port, delayed, full, ways, same = sys.argv[1:15]
size_mib, rounds = int(size_mib), int(rounds)
batch = os.path.join(work, "batch")
# Brivel's cipher and MAC for OpenSSH's clients, with SAME_CIPHER=1.
cipher = ["-o", "Ciphers=aes128-ctr", "-o", "MACs=hmac-sha2-256"] if same == "1" else []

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
                           "-o", "StrictHostKeyChecking=yes", "-o", "PubkeyAuthentication=no"] + cipher + [
                           "-o", "PreferredAuthentications=password", "-P", p, user + "@127.0.0.1"],
                          env=dict(os.environ, SSHPASS=password), stdin=batch, before=lambda: remove(target))
        check(target)
        return fig
    return run

def lftp(direction, p, streams=1):
    known = work + "/known_hosts"
    if direction == "get":
        target = local + "/lftp.bin"
        get = "pget -n %d" % streams if streams > 1 else "get"
        command = "%s %s/data/file.bin -o %s" % (get, work, target)
    else:
        target = work + "/data/up-lftp.bin"
        command = "put %s/source.bin -o %s" % (local, target)
    connect = "ssh -a -x -o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes %s" % (known, " ".join(cipher))
    script = 'set sftp:connect-program "%s"; open -u %s,%s sftp://127.0.0.1:%s; %s' % (connect, user, password, p, command)
    def run():
        fig = pairs.timed(["lftp", "-c", script], before=lambda: remove(target))
        check(target)
        return fig
    return run

def queue(direction, p):
    # The job copies the file into a folder, under the file's own name.
    env = dict(os.environ, BRIVEL_BENCH_SECRET=password, BRIVEL_BENCH_HOSTKEY=hostkey)
    if direction == "get":
        into = local + "/queue"
        target = into + "/file.bin"
        argv = [full, "sessions", "download", "sftp://%s@127.0.0.1:%s%s/data/file.bin" % (user, p, work), into]
        def before():
            if os.path.isdir(into):
                shutil.rmtree(into)
            os.makedirs(into)
    else:
        target = work + "/data/queue/source.bin"
        argv = [full, "sessions", "upload", local + "/source.bin", "sftp://%s@127.0.0.1:%s%s/data/queue" % (user, p, work)]
        before = lambda: remove(target)
    def run():
        fig = pairs.timed(argv, env=env, before=before)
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
        # A new name, as the queue writes one (nothing stands at the target).
        argv = [bench, "remote", "put-new", "sftp://%s@127.0.0.1:%s%s/data/up-brivel.bin" % (user, p, work),
                local + "/source.bin"]
    def run():
        fig = pairs.timed(argv, env=env, before=lambda: remove(target))
        check(target)
        return fig
    return run

peak = 0.0
cases = [("download, loopback", "get", port), ("upload, loopback", "put", port)]
cases += [("download, 20 ms round trip", "get", delayed), ("upload, 20 ms round trip", "put", delayed)]
what = "whole processes, sign-in included"
for label, direction, p in cases:
    if direction not in ways.split():
        continue
    if not p:
        print("%-30s skipped: no delay proxy (set DELAYPROXY to delayproxy.py)" % label)
        continue
    sides = {"brivel": brivel(direction, p), "queue": queue(direction, p), "sftp": sftp(direction, p),
             "lftp": lftp(direction, p)}
    if direction == "get":
        sides["lftp-4"] = lftp(direction, p, 4)
    runs = pairs.rounds(sides, rounds)
    figure = "download" if direction == "get" else "upload"
    # The job (its own sign-in to the session's server, the measuring and the copy) over the
    # client's sign-in and copy; the whole processes differ besides by the session's sign-in.
    job = pairs.spread([q[figure] / (b["connect"] + b["elapsed"]) for q, b in zip(runs["queue"], runs["brivel"])])
    print("%s (load average %s; brivel %.1f MiB/s)" % (label, pairs.load(), size_mib / pairs.median(runs, "brivel")))
    for theirs in [t for t in ("sftp", "lftp", "lftp-4") if t in runs]:
        print("  " + pairs.line("brivel / " + theirs, what, runs, "brivel", theirs, goal="1.0"))
    best = pairs.spread([r["wall"] / min(runs[t][i]["wall"] for t in runs if t not in ("brivel", "queue"))
                         for i, r in enumerate(runs["brivel"])])
    print("  %-36s %s" % ("brivel / best peer", pairs.ratio_text(best, rounds, goal="1.0")))
    print("  " + pairs.line("queue / brivel", what, runs, "queue", "brivel"))
    print("  %-36s %s" % ("queue job / client sign-in and copy", pairs.ratio_text(job, rounds, goal="1.1")), flush=True)
    peak = max(peak, pairs.peak(runs, "brivel"))
print("peak memory of brivel-bench remote (sftp): %.1f MiB (goal < 64 MB)" % peak)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
