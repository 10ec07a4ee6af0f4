#!/usr/bin/env bash
# Remote client benchmark: brivel-bench remote get|put|list beside the reference tools on
# the same servers and files, on loopback:
#   - FTP (proftpd): a 1 GiB file down and up, beside curl; a folder of 10,000 entries
#     listed, beside curl's listing (LIST) and beside curl sending MLSD as the client does;
#   - S3 (the s3rver test server over HTTP): a 256 MiB object down and up, beside
#     Debian's /usr/bin/aws; a prefix of 10,000 keys listed, beside `aws s3 ls`;
#   - one listing reply of 63.5 MiB (S3 XML, WebDAV Multi-Status, FTP MLSD, made by
#     bench/bigreply.py) read by the client: its peak memory beside the entries' own size.
# Starts its own proftpd and s3rver on free ports of 127.0.0.1 (as root: proftpd signs in
# the test account briveltest) and stops them by their pids at the end. The tools run in
# paired rounds (pairs.py); each line gives the median ratio brivel/reference with its
# lowest and highest, for the whole processes and for the time each client reports of its
# own work (brivel-bench's elapsed line, curl's time_total; aws reports none, so its whole
# process stands on both), then brivel-bench's peak memory (goal < 64 MB).
#
# usage: bench/remote.sh [BRIVEL_BENCH_REMOTE_BINARY]
#   (brivel-bench-remote: brivel-bench's remote commands without the views' libraries)
#   FTP_MIB   size of the FTP file in MiB (default 1024)
#   S3_MIB    size of the S3 object in MiB (default 256)
#   ENTRIES   entries of the listed folder (default 10000)
#   ROUNDS    paired rounds per case, after one warm-up of each tool (default 5)
#   PAIRS     paired rounds of the FTP listing beside curl sending MLSD (default 15)
#   CASES     what to run, comma-separated: ftp (ftp-get and ftp-put), ftp-get, ftp-put, ftp-list, s3,
#             replies (default all)
#   REPLY_MIB size of the one large listing reply (default 63.5, under the 64 MiB cap)
#   AWS_CLI   the aws command (default /usr/bin/aws)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH_REMOTE:-$here/../build/bench/brivel-bench-remote}}
ftp_mib=${FTP_MIB:-1024}
s3_mib=${S3_MIB:-256}
entries=${ENTRIES:-10000}
rounds=${ROUNDS:-5}
pairs=${PAIRS:-15}
cases=${CASES:-all}
want() { [ "$cases" = all ] || [[ ",$cases," == *",$1,"* ]]; }
user=briveltest
password=Brivel-test-1
s3rver=$here/../tests/peers/node_modules/@20minutes/s3rver/lib/cli.js

[ -x "$bench" ] || { echo "brivel-bench-remote not found: $bench" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: proftpd and the test account need it" >&2; exit 2; }
# Debian's aws, not another one found earlier on PATH.
aws=${AWS_CLI:-/usr/bin/aws}
if want s3; then
    [ -f "$s3rver" ] || { echo "s3rver is not installed (scripts/test.sh installs it)" >&2; exit 2; }
    [ -x "$aws" ] || { echo "the aws command is needed: $aws" >&2; exit 2; }
fi

if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user"
fi
echo "$user:$password" | chpasswd

work=$(mktemp -d /tmp/brivel-bench-remote-XXXXXX)
chmod 755 "$work"
ftpd_pid=
s3_pid=
cleanup() {
    [ -n "$ftpd_pid" ] && kill "$ftpd_pid" 2>/dev/null || true
    [ -n "$s3_pid" ] && kill "$s3_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf -- "$work"
}
trap cleanup EXIT
. "$here/home.sh"
private_home "$work"

. "$here/ports.sh"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Times the cases of one server in paired rounds (pairs.py). Arguments: the case names to
# run, then name=value pairs that the cases read (urls, files, ports).
measure() {
    PYTHONPATH=$here python3 - "$bench" "$work" "$rounds" "$pairs" "$@" <<'PY'
import filecmp, os, subprocess, sys
import pairs
bench, work, rounds, paired = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
wanted = [a for a in sys.argv[5:] if "=" not in a]
v = dict(a.split("=", 1) for a in sys.argv[5:] if "=" in a)
local = work + "/local"

def remove(path):
    if os.path.lexists(path):
        os.remove(path)

def same(a, b):
    if not filecmp.cmp(a, b, shallow=False):
        sys.exit("content differs: " + b)

def brivel(*args, before=None):
    return lambda: pairs.timed([bench] + list(args), before=before)

def curl(*args, before=None):
    # curl's own time of the transfer, beside its whole process.
    def run():
        fig = pairs.timed(["curl", "-sS", "-w", "curl-time: %{time_total}\n"] + list(args), before=before)
        fig["elapsed"] = fig["curl-time"]
        return fig
    return run

def aws(*args, before=None):
    def run():
        fig = pairs.timed([v["aws"], "--endpoint-url", v["s3"], "s3"] + list(args), before=before)
        fig["elapsed"] = fig["wall"]
        return fig
    return run

def aws_rm(key):
    return lambda: subprocess.run([v["aws"], "--endpoint-url", v["s3"], "s3", "rm", key], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)

def report(label, runs, other, count=None):
    print(pairs.line(label, "whole processes", runs, "brivel", other, goal="1.0"))
    print(pairs.line("", "the clients' own time", runs, "brivel", other, "elapsed", "elapsed", goal="1.0"))
    with open(work + "/peak", "a") as f:
        f.write("%.1f\n" % pairs.peak(runs, "brivel"))

def case(name, label, other, sides, check=None, count=None):
    if name not in wanted:
        return
    runs = pairs.rounds(sides, count or rounds)
    if check:
        check()
    report(label, runs, other)

ftp, mib = v.get("ftp", ""), v.get("ftp_mib")
case("ftp-get", "FTP get %s MiB" % mib, "curl", {
    "brivel": brivel("remote", "get", ftp + "/file.bin", local + "/brivel.bin", before=lambda: remove(local + "/brivel.bin")),
    "curl": curl("-o", local + "/curl.bin", ftp + "/file.bin", before=lambda: remove(local + "/curl.bin")),
}, lambda: (same(work + "/ftp/data/file.bin", local + "/brivel.bin"), same(work + "/ftp/data/file.bin", local + "/curl.bin")))
case("ftp-put", "FTP put %s MiB" % mib, "curl", {
    "brivel": brivel("remote", "put", ftp + "/up-brivel.bin", local + "/source.bin",
                     before=lambda: remove(work + "/ftp/data/up-brivel.bin")),
    "curl": curl("-T", local + "/source.bin", ftp + "/up-curl.bin", before=lambda: remove(work + "/ftp/data/up-curl.bin")),
}, lambda: (same(local + "/source.bin", work + "/ftp/data/up-brivel.bin"),
            same(local + "/source.bin", work + "/ftp/data/up-curl.bin")))
# The client lists with MLSD (exact sizes and UTC times); curl's plain listing is LIST, which
# proftpd answers faster. The same command through curl shows the client's own share.
case("ftp-list", "FTP list %s entries (LIST)" % v.get("entries"), "curl", {
    "brivel": brivel("remote", "list", ftp + "/many"),
    "curl": curl("-o", "/dev/null", ftp + "/many/"),
})
case("ftp-list", "FTP list vs curl -X MLSD", "curl", {
    "brivel": brivel("remote", "list", ftp + "/many"),
    "curl": curl("-o", "/dev/null", "-X", "MLSD", ftp + "/many/"),
}, count=paired)

s3, mib = v.get("s3url", ""), v.get("s3_mib")
case("s3-put", "S3 put %s MiB" % mib, "aws", {
    "brivel": brivel("remote", "put", s3 + "/up-brivel.bin", local + "/object.bin", before=aws_rm("s3://bench/up-brivel.bin")),
    "aws": aws("cp", "--quiet", local + "/object.bin", "s3://bench/up-aws.bin", before=aws_rm("s3://bench/up-aws.bin")),
})
case("s3-get", "S3 get %s MiB" % mib, "aws", {
    "brivel": brivel("remote", "get", s3 + "/up-aws.bin", local + "/brivel-s3.bin",
                     before=lambda: remove(local + "/brivel-s3.bin")),
    "aws": aws("cp", "--quiet", "s3://bench/up-brivel.bin", local + "/aws-s3.bin",
               before=lambda: remove(local + "/aws-s3.bin")),
}, lambda: (same(local + "/object.bin", local + "/brivel-s3.bin"), same(local + "/object.bin", local + "/aws-s3.bin")))
case("s3-list", "S3 list %s keys" % v.get("entries"), "aws", {
    "brivel": brivel("remote", "list", s3 + "/many"),
    "aws": aws("ls", "s3://bench/many/"),
})
PY
}

# --- FTP ---------------------------------------------------------------------------------
mkdir -p "$work/ftp/data/many" "$work/local"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$work/ftp/key.pem" -out "$work/ftp/cert.pem" \
    -days 2 2>/dev/null
ftp_port=$(free_port)
cat >"$work/ftp/proftpd.conf" <<EOF
ModulePath /usr/lib/proftpd
ServerType standalone
DefaultServer off
Port 0
User nobody
Group nogroup
UseIPv6 off
SocketBindTight on
WtmpLog off
PidFile $work/ftp/proftpd.pid
ScoreboardFile $work/ftp/scoreboard
SystemLog $work/ftp/system.log
DelayTable none
RequireValidShell off
UseReverseDNS off
AuthOrder mod_auth_unix.c
<VirtualHost 127.0.0.1>
  Port $ftp_port
  DefaultRoot $work/ftp/data
  AllowOverwrite on
</VirtualHost>
EOF
echo "Preparing $entries entries …"
if want ftp || want ftp-get || want ftp-put; then
    echo "Preparing a $ftp_mib MiB file …"
    head -c $((ftp_mib * 1048576)) /dev/urandom >"$work/ftp/data/file.bin"
    cp -- "$work/ftp/data/file.bin" "$work/local/source.bin"
fi
(cd "$work/ftp/data/many" && seq -f "entry-%05g.txt" 1 "$entries" | xargs touch)
chown -R "$user" "$work/ftp/data"
/usr/sbin/proftpd -n -c "$work/ftp/proftpd.conf" 2>"$work/ftp/stderr.log" &
ftpd_pid=$!
wait_port "$ftp_port" 300
ftp_url="ftp://$user:$password@127.0.0.1:$ftp_port"

ftp_cases=()
for c in ftp-get ftp-put ftp-list; do
    if want "$c" || { [ "$c" != ftp-list ] && want ftp; }; then ftp_cases+=("$c"); fi
done
if [ ${#ftp_cases[@]} -gt 0 ]; then
    measure "${ftp_cases[@]}" "ftp=$ftp_url" "ftp_mib=$ftp_mib" "entries=$entries"
fi
rm -f -- "$work/ftp/data/file.bin" "$work/ftp/data/up-brivel.bin" "$work/ftp/data/up-curl.bin" "$work/local/brivel.bin" \
    "$work/local/curl.bin"
kill "$ftpd_pid"
wait "$ftpd_pid" 2>/dev/null || true
ftpd_pid=

# --- S3 ----------------------------------------------------------------------------------
if want s3; then
mkdir -p "$work/s3/data" "$work/s3/many"
echo "require('$s3rver').parseAsync(process.argv)" >"$work/s3/run.js"
s3_port=$(free_port)
node --openssl-legacy-provider "$work/s3/run.js" -d "$work/s3/data" -a 127.0.0.1 -p "$s3_port" \
    --configure-bucket bench --silent >"$work/s3/log" 2>&1 &
s3_pid=$!
wait_port "$s3_port" 300
export AWS_ACCESS_KEY_ID=S3RVER AWS_SECRET_ACCESS_KEY=S3RVER AWS_DEFAULT_REGION=us-east-1 AWS_EC2_METADATA_DISABLED=true
export BRIVEL_BENCH_SECRET=S3RVER
echo "Preparing a $s3_mib MiB object and $entries keys …"
head -c $((s3_mib * 1048576)) /dev/urandom >"$work/local/object.bin"
(cd "$work/s3/many" && seq -f "key-%05g.txt" 1 "$entries" | xargs touch)
"$aws" --endpoint-url "http://127.0.0.1:$s3_port" s3 cp --recursive --quiet "$work/s3/many" s3://bench/many/ >/dev/null
measure s3-put s3-get s3-list "s3=http://127.0.0.1:$s3_port" "s3url=s3://S3RVER@127.0.0.1:$s3_port/bench" \
    "s3_mib=$s3_mib" "entries=$entries" "aws=$aws"
kill "$s3_pid"
wait "$s3_pid" 2>/dev/null || true
s3_pid=
fi

# --- Reading one 64 MiB reply -------------------------------------------------------------
# bigreply.py generates one listing reply of REPLY_MIB as it sends it; the client reads it
# into its entries. Peak memory is set against the entries' own size.
reply_mib=${REPLY_MIB:-63.5}
reply_row() { # label scheme path
    local port pid out
    port=$(free_port)
    python3 "$here/bigreply.py" "$2" "$port" "$reply_mib" &
    pid=$!
    wait_port "$port" 300
    local url="$2://bench@127.0.0.1:$port$3"
    [ "$2" = s3 ] && url="s3://S3RVER@127.0.0.1:$port$3"
    [ "$2" = dav ] && url="dav://127.0.0.1:$port$3"
    out=$("$bench" remote list "$url")
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    awk -F': ' -v l="$1" -v m="$reply_mib" '
        /^entries/ { n = $2 } /^records/ { split($2, v, " "); r = v[1] }
        /^peak memory/ { split($2, v, " "); p = v[1] } /^elapsed/ { split($2, v, " "); t = v[1] }
        END { printf "%-26s %7d entries  records %6.1f MiB  peak memory %6.1f MiB  ratio %.2f  %6.2f s\n", l " (" m " MiB)", n, r, p, p / r, t }' <<<"$out"
}
if want replies; then
    reply_row "S3 ListBucketResult" s3 /bench/many
    reply_row "WebDAV Multi-Status" dav /dav/many
    reply_row "FTP MLSD" ftp /many
    echo "(one reply read into entries: peak memory of the whole process set against the entries' own size)"
fi
[ -f "$work/peak" ] && echo "brivel-bench peak memory: $(sort -g "$work/peak" | tail -1) MiB (goal < 64)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
exit 0
