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
# the test account briveltest) and stops them by their pids at the end. Each time is the
# best of ROUNDS runs, measured from outside for both tools. Prints the times, the ratio
# brivel/reference (goal <= 1.0) and brivel-bench's peak memory (goal < 64 MB).
#
# usage: bench/remote.sh [BRIVEL_BENCH_BINARY]
#   FTP_MIB   size of the FTP file in MiB (default 1024)
#   S3_MIB    size of the S3 object in MiB (default 256)
#   ENTRIES   entries of the listed folder (default 10000)
#   ROUNDS    runs per tool and case (default 2)
#   PAIRS     paired rounds of the FTP listing beside curl sending MLSD, brivel and curl in
#             turn (first one, then the other): best-of and median (default 15)
#   CASES     what to run, comma-separated: ftp (get, put), ftp-list, s3, replies (default all)
#   REPLY_MIB size of the one large listing reply (default 63.5, under the 64 MiB cap)
#   AWS_CLI   the aws command (default /usr/bin/aws)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
ftp_mib=${FTP_MIB:-1024}
s3_mib=${S3_MIB:-256}
entries=${ENTRIES:-10000}
rounds=${ROUNDS:-2}
pairs=${PAIRS:-15}
cases=${CASES:-all}
want() { [ "$cases" = all ] || [[ ",$cases," == *",$1,"* ]]; }
user=briveltest
password=Brivel-test-1
s3rver=$here/../tests/peers/node_modules/@20minutes/s3rver/lib/cli.js

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
[ "$(id -u)" -eq 0 ] || { echo "run as root: proftpd and the test account need it" >&2; exit 2; }
[ -f "$s3rver" ] || { echo "s3rver is not installed (run scripts/setup.sh)" >&2; exit 2; }
# Debian's aws, not another one found earlier on PATH.
aws=${AWS_CLI:-/usr/bin/aws}
[ -x "$aws" ] || { echo "the aws command is needed: $aws" >&2; exit 2; }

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

. "$here/ports.sh"
now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", b - a }'; }
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b ? a : b) }'; }
prep=
# Runs a command ROUNDS times; prints the best wall time and the best time the tool reports
# itself ("elapsed: S s" from brivel-bench, curl's -w time, else the wall time): process
# start-up is not the client's work. brivel-bench's peak memory goes to $work/peak.
best() {
    local t=999999 inner=999999 start end out p i
    for _ in $(seq 1 "$rounds"); do
        # Every run starts alike: no target left from the previous run, nothing dirty in the cache.
        [ -n "$prep" ] && eval "$prep"
        sync
        start=$(now)
        out=$("$@")
        end=$(now)
        t=$(min "$t" "$(elapsed "$start" "$end")")
        i=$(awk -F': ' '/^elapsed/ { split($2, v, " "); print v[1] } /^curl-time/ { print $2 }' <<<"$out")
        [ -n "$i" ] || i=$(elapsed "$start" "$end")
        inner=$(min "$inner" "$i")
        p=$(awk -F': ' '/^peak memory/ { split($2, v, " "); print v[1] }' <<<"$out")
        [ -n "$p" ] && echo "$p" >>"$work/peak"
    done
    echo "$t $inner"
}
row() { # label "brivel-wall brivel-inner" "ref-wall ref-inner" reference-name
    local bw bi rw ri
    read -r bw bi <<<"$2"
    read -r rw ri <<<"$3"
    awk -v l="$1" -v bw="$bw" -v bi="$bi" -v rw="$rw" -v ri="$ri" -v n="$4" 'BEGIN {
        printf "%-26s wall: brivel %7.3f s  %-4s %7.3f s  ratio %.2f   in-process: brivel %7.3f s  %-4s %7.3f s  ratio %.2f\n",
            l, bw, n, rw, bw / rw, bi, n, ri, bi / ri }'
}
curl_timed() { curl -sS -w 'curl-time: %{time_total}\n' "$@"; }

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
echo "Preparing a $ftp_mib MiB file and $entries entries …"
if want ftp; then
    head -c $((ftp_mib * 1048576)) /dev/urandom >"$work/ftp/data/file.bin"
    cp -- "$work/ftp/data/file.bin" "$work/local/source.bin"
fi
(cd "$work/ftp/data/many" && seq -f "entry-%05g.txt" 1 "$entries" | xargs touch)
chown -R "$user" "$work/ftp/data"
/usr/sbin/proftpd -n -c "$work/ftp/proftpd.conf" 2>"$work/ftp/stderr.log" &
ftpd_pid=$!
wait_port "$ftp_port" 300
ftp_url="ftp://$user:$password@127.0.0.1:$ftp_port"

if want ftp; then
prep='rm -f -- "$work/local/brivel.bin"'
ftp_get_b=$(best "$bench" remote get "$ftp_url/file.bin" "$work/local/brivel.bin")
cmp -s "$work/local/brivel.bin" "$work/ftp/data/file.bin" || { echo "FTP download differs" >&2; exit 1; }
prep='rm -f -- "$work/local/curl.bin"'
ftp_get_c=$(best curl_timed -o "$work/local/curl.bin" "$ftp_url/file.bin")
prep='rm -f -- "$work/ftp/data/up-brivel.bin"'
ftp_put_b=$(best "$bench" remote put "$ftp_url/up-brivel.bin" "$work/local/source.bin")
cmp -s "$work/ftp/data/up-brivel.bin" "$work/local/source.bin" || { echo "FTP upload differs" >&2; exit 1; }
prep='rm -f -- "$work/ftp/data/up-curl.bin"'
ftp_put_c=$(best curl_timed -T "$work/local/source.bin" "$ftp_url/up-curl.bin")
prep=
fi
rm -f -- "$work/ftp/data/file.bin" "$work/ftp/data/up-brivel.bin" "$work/ftp/data/up-curl.bin" "$work/local/brivel.bin" \
    "$work/local/curl.bin"
if want ftp-list; then
ftp_list_b=$(best "$bench" remote list "$ftp_url/many")
ftp_list_c=$(best curl_timed -o /dev/null "$ftp_url/many/")
# The client lists with MLSD (exact sizes and UTC times); curl's plain listing is LIST, which
# proftpd answers faster. The same command through curl shows the client's own share: PAIRS
# rounds, each running both in turn (the order alternates), in-process times.
inner_of() { awk -F': ' '/^elapsed/ { split($2, v, " "); print v[1] } /^curl-time/ { print $2 }' <<<"$1"; }
list_b() { inner_of "$("$bench" remote list "$ftp_url/many")"; }
list_c() { inner_of "$(curl_timed -o /dev/null -X MLSD "$ftp_url/many/")"; }
: >"$work/pairs"
for i in $(seq 1 "$pairs"); do
    if [ $((i % 2)) -eq 1 ]; then
        b=$(list_b); c=$(list_c)
    else
        c=$(list_c); b=$(list_b)
    fi
    echo "$b $c" >>"$work/pairs"
done
ftp_mlsd_pairs=$(awk '{ print $1, $2, $1 / $2 }' "$work/pairs" | sort -k3 -g | awk -v n="$pairs" '
    { b[NR] = $1; c[NR] = $2; r[NR] = $3; if (NR == 1 || $1 < bb) bb = $1; if (NR == 1 || $2 < bc) bc = $2 }
    END { m = (n % 2) ? r[(n + 1) / 2] : (r[n / 2] + r[n / 2 + 1]) / 2
          printf "%-26s %d pairs, in-process: best brivel %.3f s, curl %.3f s, best-of ratio %.3f; median of the pair ratios %.3f (goal <= 1.0)\n",
              "FTP list vs curl -X MLSD", n, bb, bc, bb / bc, m }')
fi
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
aws_s3() { "$aws" --endpoint-url "http://127.0.0.1:$s3_port" s3 "$@" >/dev/null; }
s3_url="s3://S3RVER@127.0.0.1:$s3_port/bench"
echo "Preparing a $s3_mib MiB object and $entries keys …"
head -c $((s3_mib * 1048576)) /dev/urandom >"$work/local/object.bin"
(cd "$work/s3/many" && seq -f "key-%05g.txt" 1 "$entries" | xargs touch)
aws_s3 cp --recursive --quiet "$work/s3/many" s3://bench/many/

prep='aws_s3 rm s3://bench/up-brivel.bin'
s3_put_b=$(best "$bench" remote put "$s3_url/up-brivel.bin" "$work/local/object.bin")
prep='aws_s3 rm s3://bench/up-aws.bin'
s3_put_a=$(best aws_s3 cp --quiet "$work/local/object.bin" s3://bench/up-aws.bin)
prep='rm -f -- "$work/local/brivel-s3.bin"'
s3_get_b=$(best "$bench" remote get "$s3_url/up-aws.bin" "$work/local/brivel-s3.bin")
prep='rm -f -- "$work/local/aws-s3.bin"'
s3_get_a=$(best aws_s3 cp --quiet s3://bench/up-brivel.bin "$work/local/aws-s3.bin")
cmp -s "$work/local/brivel-s3.bin" "$work/local/object.bin" || { echo "S3 download differs" >&2; exit 1; }
cmp -s "$work/local/aws-s3.bin" "$work/local/object.bin" || { echo "S3 upload differs" >&2; exit 1; }
prep=
s3_list_b=$(best "$bench" remote list "$s3_url/many")
s3_list_a=$(best aws_s3 ls s3://bench/many/)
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
replies=
want replies && replies=$(
    reply_row "S3 ListBucketResult" s3 /bench/many
    reply_row "WebDAV Multi-Status" dav /dav/many
    reply_row "FTP MLSD" ftp /many
)

echo
if want ftp; then
    row "FTP get ${ftp_mib} MiB" "$ftp_get_b" "$ftp_get_c" curl
    row "FTP put ${ftp_mib} MiB" "$ftp_put_b" "$ftp_put_c" curl
fi
if want ftp-list; then
    row "FTP list $entries entries" "$ftp_list_b" "$ftp_list_c" curl
    echo "$ftp_mlsd_pairs"
fi
if want s3; then
    row "S3 get ${s3_mib} MiB" "$s3_get_b" "$s3_get_a" aws
    row "S3 put ${s3_mib} MiB" "$s3_put_b" "$s3_put_a" aws
    row "S3 list $entries keys" "$s3_list_b" "$s3_list_a" aws
fi
[ -f "$work/peak" ] && echo "brivel-bench peak memory: $(sort -n "$work/peak" | tail -1) MiB (goal < 64)"
if [ -n "$replies" ]; then
    echo "$replies"
    echo "(one reply read into entries: peak memory of the whole process set against the entries' own size)"
fi
want s3 && echo "(aws reports no time of its own: its in-process column is its wall time)"
exit 0
