#!/usr/bin/env bash
# SMB share benchmark: mounting a share through GVfs and listing it with every entry's
# attributes, by brivel-bench shares-mount beside `gio mount` followed by `ls -l` on the
# same share; and the connection store loading 1,000 saved connections (goal < 20 ms).
# Starts its own smbd on a free port of 127.0.0.1 (as root: the share is served to the
# test account briveltest) and, for every run, a fresh private session bus with gvfsd,
# so that each mount starts alike; each is stopped by its pid at the end. The two run in
# paired rounds (pairs.py), each timed as the tool's own processes (the session bus and
# gvfsd start outside the time); prints both medians and the median ratio brivel/reference
# with its lowest and highest (goal <= 1.2).
#
# usage: bench/shares.sh [BRIVEL_BENCH_BINARY]
#   FILES   files in the share (default 1000)
#   ROUNDS  paired rounds, after one warm-up of each (default 5)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
bench=$(readlink -f "$bench")
files=${FILES:-1000}
rounds=${ROUNDS:-5}
user=briveltest
password=Brivel-test-1

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: smbd and the test account need it" >&2; exit 2; }
[ -x /usr/sbin/smbd ] && [ -x /usr/libexec/gvfsd ] || { echo "samba and gvfs are needed (scripts/test.sh installs them)" >&2; exit 2; }

if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user"
fi
echo "$user:$password" | chpasswd

work=$(mktemp -d /tmp/brivel-bench-shares-XXXXXX)
chmod 755 "$work"
smbd_pid=
cleanup() {
    [ -n "$smbd_pid" ] && kill "$smbd_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT
. "$here/home.sh"
private_home "$work"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
mkdir -p "$work"/{share,private,lock,state,cache,pid,ncalrpc,log}
for i in $(seq 1 "$files"); do printf 'file %s\n' "$i" > "$work/share/file-$i.txt"; done
chown -R "$user" "$work/share"
cat > "$work/smb.conf" <<CONF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  server min protocol = SMB2_10
  passdb backend = tdbsam:$work/private/passdb.tdb
  private dir = $work/private
  lock directory = $work/lock
  state directory = $work/state
  cache directory = $work/cache
  pid directory = $work/pid
  ncalrpc dir = $work/ncalrpc
  log file = $work/log/log.%m
  map to guest = never
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[share]
  path = $work/share
  read only = no
  valid users = $user
CONF
printf '%s\n%s\n' "$password" "$password" | smbpasswd -c "$work/smb.conf" -s -a "$user" >/dev/null
# smbd makes its own process group: never --no-process-group, or stopping it would reach ours.
smbd --foreground -s "$work/smb.conf" >"$work/smbd.out" 2>&1 &
smbd_pid=$!
for _ in $(seq 1 300); do
    python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $port)))" && break
    sleep 0.1
done

# One run inside a fresh session bus with its own gvfsd; prints the tool's wall time.
cat > "$work/run.sh" <<'RUN'
set -eu
tool=$1 port=$2 user=$3 password=$4 bench=$5
/usr/libexec/gvfsd >/dev/null 2>&1 &
gvfsd=$!
for _ in $(seq 1 200); do grep -q " $XDG_RUNTIME_DIR/gvfs " /proc/self/mountinfo && break; sleep 0.025; done
url="smb://$user@127.0.0.1:$port/share/"
start=$(date +%s.%N)
if [ "$tool" = brivel ]; then
    BRIVEL_BENCH_SECRET=$password "$bench" shares-mount "127.0.0.1:$port" share "$user" >/dev/null
else
    printf 'WORKGROUP\n%s\n' "$password" | gio mount "$url" >/dev/null 2>&1
    ls -l "$XDG_RUNTIME_DIR"/gvfs/smb-share*/ >/dev/null
fi
end=$(date +%s.%N)
gio mount -u "$url" >/dev/null 2>&1 || true
fusermount3 -u -z "$XDG_RUNTIME_DIR/gvfs" 2>/dev/null || true
kill $gvfsd 2>/dev/null || true
awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
RUN

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$work" "$port" "$user" "$password" "$bench" "$rounds" "$files" <<'PY'
import os, subprocess, sys, tempfile
import pairs
work, port, user, password, bench, rounds, files = sys.argv[1:8]

def one(tool):
    # One run inside a fresh session bus with its own gvfsd; the script prints the tool's time.
    # brivel-bench's private home holds the session's runtime folder, where gvfsd mounts.
    def run():
        session = tempfile.mkdtemp(dir=work, prefix="session-")
        runtime = os.path.join(session, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime, BRIVEL_BENCH_HOME=session)
        p = subprocess.run(["dbus-run-session", "--", "bash", work + "/run.sh", tool, port, user, password, bench],
                           env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, text=True)
        lines = p.stdout.split()
        if p.returncode != 0 or not lines:
            sys.exit("the %s run failed" % tool)
        return {"wall": float(lines[-1])}
    return run

runs = pairs.rounds({"brivel": one("brivel"), "gio mount + ls -l": one("reference")}, int(rounds))
print(pairs.line("mount + list of %s files" % files, "the tools' own processes", runs, "brivel", "gio mount + ls -l",
                 goal="1.2"))
PY
"$bench" shares-load 1000 | sed 's/^load:/store load of 1,000 connections:/;s/$/ (goal < 20 ms)/'
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
