#!/usr/bin/env bash
# SFTP folder benchmark: brivel-bench remote get|put-new of whole folders (the client alone) and
# brivel-bench sessions download|upload (the program's own path: a session, then a job of
# the transfer queue) beside OpenSSH's `sftp -r`, `rclone copy` (without its per-file hash
# check, as the others make none) and `lftp mirror --parallel=4` (as many files at once as
# Brivel has connections; each with its defaults otherwise) on the same loopback sshd, for
# two shapes of many small files:
#  - flat:   FILES files of FILE_KIB KiB in one folder (default 2000 × 32 KiB), and
#  - nested: FOLDERS folders of PER_FOLDER files of FILE_KIB KiB (default 20 × 300).
# Every tool is timed as a whole process (sign-in included), in paired rounds (pairs.py):
# one warm-up of each, then rounds of all five, the first place passing from one to the
# next. Each round gives brivel's time over the best of the other three (client path and
# queue path, goal <= 1.0), the queue path's whole process over the client path's (the
# queue's also signs in its session and loads the views' libraries), and the queue's job
# (its figure: from the session, open already as a pane has it, to the job's end) over the
# client's sign-in and copy (goal <= 1.1); the line prints every tool's median and each
# ratio's median, lowest and highest.
# Starts its own sshd on a free port of 127.0.0.1 (as root: it needs the test account
# briveltest) and stops it by its pid at the end.
#
# usage: bench/sftpfolders.sh [BRIVEL_BENCH_REMOTE_BINARY [BRIVEL_BENCH_BINARY]]
#   FILES, FOLDERS, PER_FOLDER, FILE_KIB   the trees (defaults above)
#   ROUNDS   paired rounds per case, after one warm-up of each tool (default 5)
#   CASES    "flat nested" (default both)
#   WAYS     "get put" (default both)
#   PIN      CPUs every timed tool runs on, as taskset takes them (say 0-3; default none)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH_REMOTE:-$here/../build/bench/brivel-bench-remote}}
full=${2:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
files=${FILES:-2000}
folders=${FOLDERS:-20}
per_folder=${PER_FOLDER:-300}
file_kib=${FILE_KIB:-32}
rounds=${ROUNDS:-5}
cases=${CASES:-flat nested}
ways=${WAYS:-get put}

[ -x "$bench" ] || { echo "brivel-bench-remote not found: $bench" >&2; exit 2; }
[ -x "$full" ] || { echo "brivel-bench not found: $full" >&2; exit 2; }
for tool in sftp rclone lftp sshpass; do
    command -v "$tool" >/dev/null || { echo "$tool is needed (scripts/test.sh installs it)" >&2; exit 2; }
done
. "$here/sshd.sh"
sshd_setup sftpfolders
sshd_start sshd port
sshd_known_hosts "$port"

echo "Preparing the trees ($files files; $folders folders of $per_folder; $file_kib KiB each) …"
python3 - "$local_dir/source" "$files" "$folders" "$per_folder" "$file_kib" <<'PY'
import os, sys
root, files, folders, per_folder, kib = sys.argv[1], *map(int, sys.argv[2:6])
def tree(path, groups):
    for folder, count in groups:
        os.makedirs(os.path.join(path, folder), exist_ok=True)
        for i in range(count):
            with open(os.path.join(path, folder, "f%05d.bin" % i), "wb") as f:
                f.write(os.urandom(kib * 1024))
tree(os.path.join(root, "flat"), [("", files)])
tree(os.path.join(root, "nested"), [("d%02d" % d, per_folder) for d in range(folders)])
PY
cp -a -- "$local_dir/source/flat" "$local_dir/source/nested" "$work/data/"
chown -R "$user:$user" "$work/data"

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$local_dir" "$user" "$password" "$hostkey" "$port" "$rounds" \
    "$cases" "$ways" "$full" <<'PY'
import hashlib, os, shutil, statistics, subprocess, sys
import pairs
bench, work, local, user, password, hostkey, port, rounds, cases, ways, full = sys.argv[1:12]
rounds = int(rounds)
known = os.path.join(work, "known_hosts")
batch = os.path.join(work, "batch")
obscured = subprocess.run(["rclone", "obscure", password], capture_output=True, text=True, check=True).stdout.strip()

def digest(path):
    """Every file's relative name and content, as one hash."""
    h = hashlib.sha256()
    for folder, dirs, names in sorted(os.walk(path)):
        dirs.sort()
        for name in sorted(names):
            full = os.path.join(folder, name)
            h.update(os.path.relpath(full, path).encode())
            with open(full, "rb") as f:
                h.update(f.read())
    return h.hexdigest()

expected = {shape: digest(os.path.join(local, "source", shape)) for shape in cases.split()}

def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)

def side(tool, way, shape):
    remote_source = "%s/data/%s" % (work, shape)
    local_source = "%s/source/%s" % (local, shape)
    target = "%s/%s-%s" % (local, tool, shape) if way == "get" else "%s/data/up-%s-%s" % (work, tool, shape)
    env = dict(os.environ)
    stdin = None
    before = lambda: remove(target)
    if tool == "queue":
        # The job copies the folder into a folder, under the folder's own name.
        env.update(BRIVEL_BENCH_SECRET=password, BRIVEL_BENCH_HOSTKEY=hostkey)
        into = target
        target = os.path.join(into, shape)
        def before():
            remove(into)
            os.makedirs(into)
            if way == "put":
                shutil.chown(into, user, user)
        if way == "get":
            argv = [full, "sessions", "download", "sftp://%s@127.0.0.1:%s%s" % (user, port, remote_source), into]
        else:
            argv = [full, "sessions", "upload", local_source, "sftp://%s@127.0.0.1:%s%s" % (user, port, into)]
    elif tool == "brivel":
        env.update(BRIVEL_BENCH_SECRET=password, BRIVEL_BENCH_HOSTKEY=hostkey)
        url = "sftp://%s@127.0.0.1:%s%s" % (user, port, remote_source if way == "get" else target)
        # An upload writes new names, as the queue does (nothing stands at the target).
        argv = [bench, "remote", way if way == "get" else "put-new", url, target if way == "get" else local_source]
    elif tool == "sftp":
        command = ("get -r %s %s\n" % (remote_source, target)) if way == "get" else ("put -r %s %s\n" % (local_source, target))
        stdin = batch + "-" + way + "-" + shape
        with open(stdin, "w") as f:
            f.write(command)
        env.update(SSHPASS=password)
        argv = ["sshpass", "-e", "sftp", "-q", "-o", "UserKnownHostsFile=" + known, "-o", "StrictHostKeyChecking=yes",
                "-o", "PubkeyAuthentication=no", "-o", "PreferredAuthentications=password", "-P", port,
                user + "@127.0.0.1"]
    elif tool == "rclone":
        remote = ":sftp,host=127.0.0.1,port=%s,user=%s,pass=%s,known_hosts_file=%s:" % (port, user, obscured, known)
        # Without its check of every file (an ssh exec of md5sum after each), as the others have none.
        argv = ["rclone", "copy", "--config", "/dev/null", "--sftp-disable-hashcheck"]
        argv += [remote + remote_source, target] if way == "get" else [local_source, remote + target]
    else:
        connect = "ssh -a -x -o UserKnownHostsFile=%s -o StrictHostKeyChecking=yes" % known
        # As many files at once as Brivel moves over its connections.
        mirror = "mirror --parallel=4 " + (("%s %s" % (remote_source, target)) if way == "get"
                                            else ("-R %s %s" % (local_source, target)))
        script = 'set sftp:connect-program "%s"; open -u %s,%s sftp://127.0.0.1:%s; %s' % (
            connect, user, password, port, mirror)
        argv = ["lftp", "-c", script]
    def run():
        fig = pairs.timed(argv, env=env, stdin=stdin, before=before)
        if digest(target) != expected[shape]:
            sys.exit("%s %s %s: the copy differs from the source" % (tool, way, shape))
        return fig
    return run

tools = ["brivel", "queue", "sftp", "rclone", "lftp"]
peers = tools[2:]
for way in ways.split():
    way_figure = "download" if way == "get" else "upload"
    for shape in cases.split():
        runs = pairs.rounds({tool: side(tool, way, shape) for tool in tools}, rounds)
        def over_best(tool):
            return [r["wall"] / min(runs[t][i]["wall"] for t in peers) for i, r in enumerate(runs[tool])]
        # The job (from the session, open already as a pane has it, to the end: its own
        # sign-in, the measuring and the copy) over the client's sign-in and copy; the whole
        # processes differ besides by the session's sign-in and the views' libraries.
        job_over_client = [q[way_figure] / (b["connect"] + b["elapsed"]) for q, b in zip(runs["queue"], runs["brivel"])]
        queue_over_client = [q["wall"] / b["wall"] for q, b in zip(runs["queue"], runs["brivel"])]
        medians = ", ".join("%s %.3f s" % (t, pairs.median(runs, t)) for t in tools)
        label = "%s, %s" % ("download" if way == "get" else "upload", shape)
        print("%-20s load average %s; whole processes: %s; brivel / best %s; queue / best %s; queue / brivel %s; "
              "queue job / client sign-in and copy %s" % (
            label, pairs.load(), medians, pairs.ratio_text(pairs.spread(over_best("brivel")), rounds, goal="1.0"),
            pairs.ratio_text(pairs.spread(over_best("queue")), rounds, goal="1.0"),
            pairs.ratio_text(pairs.spread(queue_over_client), rounds),
            pairs.ratio_text(pairs.spread(job_over_client), rounds, goal="1.1")), flush=True)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
