#!/usr/bin/env bash
# Remote sessions benchmark, each figure beside its baseline on the same server:
#  - a pane listing a 10,000-entry folder over SFTP (connect included) against OpenSSH's
#    `sftp` running `ls -l` on it, on loopback and with a 20 ms round trip (goal <= 1.2);
#  - a saved SFTP connection opened up to its first listing against one `sftp` session that
#    signs in and lists the same folder (goal <= 1.2);
#  - a 256 MiB relay from one SFTP server to another against a download of the same file
#    (speed ratio, goal >= 0.8).
# Starts two sshd of its own on free ports of 127.0.0.1 (as root: the test account
# briveltest needs it) and stops them by their pids at the end. Every figure is a whole
# process (sign-in included), timed in paired rounds (pairs.py): the median ratio with its
# lowest and highest.
#
# usage: bench/sessions.sh [BRIVEL_BENCH_BINARY]
#   ENTRIES    entries of the listed folder (default 10000)
#   SIZE_MIB   size of the relayed file in MiB (default 256)
#   ROUNDS     paired rounds per case, after one warm-up of each side (default 5)
#   DELAYPROXY the delay proxy (default: shared/tools/delayproxy.py beside the repository);
#              without it the 20 ms case is skipped, and the script says so
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
entries=${ENTRIES:-10000}
size_mib=${SIZE_MIB:-256}
rounds=${ROUNDS:-5}

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
. "$here/sshd.sh"
sshd_setup sessions
sshd_start one port
sshd_start two port2
delay_proxy "$port"
sshd_known_hosts "$port" "$port2" $delayed

echo "Preparing $entries entries and a $size_mib MiB file …"
mkdir "$work/data/big"
(cd "$work/data/big" && seq -f "file-%05g.txt" 1 "$entries" | xargs touch)
head -c $((size_mib * 1048576)) /dev/urandom >"$work/data/file.bin"
chown -R "$user:$user" "$work/data"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$local_dir" "$user" "$password" "$hostkey" "$size_mib" "$rounds" \
    "$entries" "$port" "$port2" "$delayed" <<'PY'
import filecmp, os, sys
import pairs
bench, work, local, user, password, hostkey, size_mib, rounds, entries, port, port2, delayed = sys.argv[1:13]
size_mib, rounds = int(size_mib), int(rounds)
batches = os.path.join(work, "batches")
os.makedirs(batches, exist_ok=True)
brivel_env = dict(os.environ, BRIVEL_BENCH_SECRET=password, BRIVEL_BENCH_HOSTKEY=hostkey)

def brivel(*args, before=None, after=None):
    return lambda: pairs.timed([bench] + list(args), env=brivel_env, before=before, after=after)

def sftp_ls(p, folder):
    # One sftp session: one sign-in, then `ls -l` of the folder.
    batch = os.path.join(batches, "ls-%s" % os.path.basename(folder))
    with open(batch, "w") as f:
        f.write("ls -l %s\n" % folder)
    argv = ["sshpass", "-e", "sftp", "-q", "-o", "UserKnownHostsFile=" + work + "/known_hosts",
            "-o", "StrictHostKeyChecking=yes", "-o", "PubkeyAuthentication=no",
            "-o", "PreferredAuthentications=password", "-P", p, user + "@127.0.0.1"]
    return lambda: pairs.timed(argv, env=dict(os.environ, SSHPASS=password), stdin=batch)

for label, p in (("list %s entries, loopback" % entries, port), ("list %s entries, 20 ms round trip" % entries, delayed)):
    if not p:
        print("%-38s skipped: no delay proxy (set DELAYPROXY to delayproxy.py)" % label)
        continue
    folder = work + "/data/big"
    runs = pairs.rounds({"brivel": brivel("sessions", "open", "sftp://%s@127.0.0.1:%s%s" % (user, p, folder)),
                         "sftp ls -l": sftp_ls(p, folder)}, rounds)
    print(pairs.line(label, "whole processes", runs, "brivel", "sftp ls -l", goal="1.2"))

folder = work + "/other"
runs = pairs.rounds({"brivel": brivel("sessions", "open", "sftp://%s@127.0.0.1:%s%s" % (user, port, folder)),
                     "sftp ls": sftp_ls(port, folder)}, rounds)
print(pairs.line("open a connection to its listing", "whole processes, one sign-in each", runs, "brivel", "sftp ls",
                 goal="1.2"))

def remove(*paths):
    for path in paths:
        if os.path.lexists(path):
            os.remove(path)

def checked(run, target):
    def side():
        fig = run()
        if not filecmp.cmp(work + "/data/file.bin", target, shallow=False):
            sys.exit("content differs: " + target)
        return fig
    return side

source = "sftp://%s@127.0.0.1:%s%s/data/file.bin" % (user, port, work)
runs = pairs.rounds({
    "relay": checked(brivel("sessions", "relay", source, "sftp://%s@127.0.0.1:%s%s/other" % (user, port2, work),
                            before=lambda: remove(work + "/other/file.bin")), work + "/other/file.bin"),
    "download": checked(brivel("remote", "get", source, local + "/file.bin",
                               before=lambda: remove(local + "/file.bin")), local + "/file.bin"),
}, rounds)
r = pairs.spread([d["wall"] / x["wall"] for x, d in zip(runs["relay"], runs["download"])])
print("%-38s whole processes: relay %.3f s (%.1f MiB/s), download %.3f s (%.1f MiB/s); speed ratio %.3f "
      "(%.3f-%.3f in %d rounds; goal >= 0.8)" % ("relay SFTP to SFTP", pairs.median(runs, "relay"),
      size_mib / pairs.median(runs, "relay"), pairs.median(runs, "download"), size_mib / pairs.median(runs, "download"),
      r[0], r[1], r[2], rounds))
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
