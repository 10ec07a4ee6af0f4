#!/usr/bin/env bash
# WebDAV benchmark: `brivel-bench remote get|put` beside `curl` on the same server and the
# same 1 GiB file, over plain HTTP and HTTPS (self-signed certificate, pinned by its key
# for brivel, -k for curl). The server is apache2 with mod_dav_fs and Basic authentication,
# started here with its own configuration on free ports of 127.0.0.1 and stopped by its pid.
# Server data and local files live on /dev/shm, so the disk plays no part.
# Both tools run in paired rounds (pairs.py); prints the median ratio brivel/curl with its
# lowest and highest (goal <= 1.0), for the whole processes and for the time each client
# reports of its own work (brivel-bench's elapsed line, curl's time_total), and the peak
# memory of brivel-bench.
#
# usage: bench/webdav.sh [BRIVEL_BENCH_REMOTE_BINARY]
#   (brivel-bench-remote: brivel-bench's remote commands without the views' libraries)
#   SIZE_MIB   size of the file in MiB (default 1024)
#   ROUNDS     paired rounds per case, after one warm-up of each tool (default 5)
#   CASES      what to run, comma-separated among http-get, http-put, https-get, https-put (default all)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH_REMOTE:-$here/../build/bench/brivel-bench-remote}}
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-5}
cases=${CASES:-http-get,http-put,https-get,https-put}
user=benchuser
password=benchpass

[ -x "$bench" ] || { echo "brivel-bench-remote not found: $bench" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl is needed as the baseline" >&2; exit 2; }

work=$(mktemp -d /dev/shm/brivel-bench-dav-XXXXXX)
chmod 755 "$work"
apache_pid=
cleanup() {
    if [ -n "$apache_pid" ]; then
        kill "$apache_pid" 2>/dev/null || true
        wait "$apache_pid" 2>/dev/null || true
    fi
    rm -rf -- "$work"
}
trap cleanup EXIT
. "$here/home.sh"
private_home "$work"

. "$here/ports.sh"

mkdir -p "$work/run" "$work/data" "$work/local"
htpasswd -cbB "$work/htpasswd" "$user" "$password" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
pin="sha256//$(openssl pkey -in "$work/key.pem" -pubout -outform DER | openssl dgst -sha256 -binary | base64)"
http_port=$(free_port)
https_port=$(free_port)
modules=/usr/lib/apache2/modules
{
    echo "ServerRoot \"$work\""
    echo "ServerName 127.0.0.1"
    echo "PidFile \"$work/run/httpd.pid\""
    echo "DefaultRuntimeDir \"$work/run\""
    echo "Mutex file:$work/run default"
    for m in mpm_event authn_core authn_file authz_core authz_user auth_basic alias mime dav dav_fs socache_shmcb ssl; do
        echo "LoadModule ${m}_module $modules/mod_${m}.so"
    done
    if [ "$(id -u)" -eq 0 ]; then
        echo "User www-data"
        echo "Group www-data"
    fi
    echo "Listen 127.0.0.1:$http_port"
    echo "Listen 127.0.0.1:$https_port https"
    echo "ErrorLog \"$work/error.log\""
    echo "TypesConfig /etc/mime.types"
    echo "LimitRequestBody 0"
    echo "DavLockDB \"$work/run/davlock\""
    echo "SSLSessionCache none"
    echo "Alias /dav \"$work/data\""
    echo "<Directory \"$work/data\">"
    echo "  Dav On"
    echo "  AuthType Basic"
    echo "  AuthName bench"
    echo "  AuthUserFile \"$work/htpasswd\""
    echo "  Require valid-user"
    echo "</Directory>"
    echo "<VirtualHost 127.0.0.1:$https_port>"
    echo "  SSLEngine on"
    echo "  SSLCertificateFile \"$work/cert.pem\""
    echo "  SSLCertificateKeyFile \"$work/key.pem\""
    echo "</VirtualHost>"
} >"$work/httpd.conf"
if [ "$(id -u)" -eq 0 ]; then
    chown -R www-data:www-data "$work/run" "$work/data"
fi
/usr/sbin/apache2 -DFOREGROUND -f "$work/httpd.conf" &
apache_pid=$!
wait_port "$http_port"
wait_port "$https_port"

head -c $((size_mib * 1024 * 1024)) /dev/urandom >"$work/local/source.bin"
curl -sS -f -u "$user:$password" -T "$work/local/source.bin" -o /dev/null "http://127.0.0.1:$http_port/dav/big.bin"

echo "WebDAV, apache2 mod_dav_fs on loopback, ${size_mib} MiB; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
PYTHONPATH=$here python3 - "$bench" "$work" "$user" "$password" "$pin" "$http_port" "$https_port" "$rounds" \
    "$cases" <<'PY'
import filecmp, os, sys
import pairs
bench, work, user, password, pin, http_port, https_port, rounds, cases = sys.argv[1:10]
rounds, cases = int(rounds), cases.split(",")
source = work + "/local/source.bin"

def remove(path):
    if os.path.lexists(path):
        os.remove(path)

def checked(run, target):
    def side():
        fig = run()
        if not filecmp.cmp(source, target, shallow=False):
            sys.exit("content differs: " + target)
        return fig
    return side

peak = 0.0
for scheme in ("http", "https"):
    port, dav, bpin, k = (http_port, "dav", "", []) if scheme == "http" else (https_port, "davs", pin, ["-k"])
    env = dict(os.environ, BRIVEL_BENCH_PIN=bpin)
    base = "%s://%s:%s@127.0.0.1:%s/dav" % (dav, user, password, port)
    curl_base = "%s://127.0.0.1:%s/dav" % (scheme, port)
    # curl's own time of the transfer (time_total) stands beside its whole process, as
    # brivel-bench's elapsed line does beside its own.
    curl = ["curl", "-sS", "-f", "-w", "elapsed: %{time_total}\n"] + k + ["-u", "%s:%s" % (user, password)]
    for direction in ("get", "put"):
        if "%s-%s" % (scheme, direction) not in cases:
            continue
        if direction == "get":
            ours, theirs = work + "/local/got-brivel.bin", work + "/local/got-curl.bin"
            b = [bench, "remote", "get", base + "/big.bin", ours]
            c = curl + ["-o", theirs, curl_base + "/big.bin"]
        else:
            ours, theirs = work + "/data/up.bin", work + "/data/up-curl.bin"
            b = [bench, "remote", "put", base + "/up.bin", source]
            c = curl + ["-T", source, "-o", "/dev/null", curl_base + "/up-curl.bin"]
        runs = pairs.rounds({
            "brivel": checked(lambda b=b, ours=ours: pairs.timed(b, env=env, before=lambda: remove(ours)), ours),
            "curl": checked(lambda c=c, theirs=theirs: pairs.timed(c, before=lambda: remove(theirs)), theirs),
        }, rounds)
        print(pairs.line("%s %s" % (scheme, direction), "whole processes", runs, "brivel", "curl", goal="1.0"))
        print(pairs.line("", "the clients' own time", runs, "brivel", "curl", "elapsed", "elapsed", goal="1.0"))
        peak = max(peak, pairs.peak(runs, "brivel"))
        remove(ours)
        remove(theirs)
print("brivel-bench peak memory: %.1f MiB" % peak)
PY
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
