#!/usr/bin/env bash
# WebDAV benchmark: `brivel-bench remote get|put` beside `curl` on the same server and the
# same 1 GiB file, over plain HTTP and HTTPS (self-signed certificate, pinned by its key
# for brivel, -k for curl). The server is apache2 with mod_dav_fs and Basic authentication,
# started here with its own configuration on free ports of 127.0.0.1 and stopped by its pid.
# Server data and local files live on /dev/shm, so the disk plays no part.
# Prints each time (best of ROUNDS, the tools taking turns, both timed from outside their
# process), the ratio brivel/curl (goal <= 1.0) and the peak memory of brivel-bench.
#
# usage: bench/webdav.sh [BRIVEL_BENCH_BINARY]
#   SIZE_MIB   size of the file in MiB (default 1024)
#   ROUNDS     rounds per tool and case (default 2)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
bench=${1:-${BRIVEL_BENCH:-$here/../build/bench/brivel-bench}}
size_mib=${SIZE_MIB:-1024}
rounds=${ROUNDS:-2}
user=benchuser
password=benchpass

[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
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
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# Seconds of one command, timed from outside.
seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}
# The smaller of a best time so far (empty: none yet) and a new time.
lower() {
    if [ -z "$1" ] || [ "$(echo "$2 < $1" | bc -l)" -eq 1 ]; then echo "$2"; else echo "$1"; fi
}
# Best time of two commands (functions without arguments) over ROUNDS rounds. The two take
# turns, and which one goes first alternates from round to round, so that a change of load
# on the machine, or whatever one run leaves behind for the next, weighs on both alike.
best_pair() {
    local first= second= r
    for r in $(seq 1 "$rounds"); do
        if [ $((r % 2)) -eq 1 ]; then
            first=$(lower "$first" "$(seconds "$1")")
            second=$(lower "$second" "$(seconds "$2")")
        else
            second=$(lower "$second" "$(seconds "$2")")
            first=$(lower "$first" "$(seconds "$1")")
        fi
    done
    echo "$first $second"
}

# brivel-bench with the key pin of the HTTPS case; its peak memory is collected.
brivel() {
    BRIVEL_BENCH_PIN="$1" "$bench" remote "$2" "$3" "$4" | sed -n 's/^peak memory: \([0-9.]*\).*/\1/p' >>"$work/peaks"
}

report() {
    local label=$1 brivel_time=$2 curl_time=$3
    printf '%-14s brivel %7.2f s   curl %7.2f s   ratio %.2f\n' "$label" "$brivel_time" "$curl_time" \
        "$(echo "$brivel_time / $curl_time" | bc -l)"
}

echo "WebDAV, apache2 mod_dav_fs on loopback, ${size_mib} MiB, best of $rounds"
for scheme in http https; do
    if [ "$scheme" = http ]; then
        port=$http_port dav=dav bpin= k=
    else
        port=$https_port dav=davs bpin=$pin k=-k
    fi
    url="$dav://$user:$password@127.0.0.1:$port/dav/big.bin"
    curl_url="$scheme://127.0.0.1:$port/dav/big.bin"
    put_url="$dav://$user:$password@127.0.0.1:$port/dav/up.bin"
    curl_put_url="$scheme://127.0.0.1:$port/dav/up-curl.bin"

    brivel_get() { brivel "$bpin" get "$url" "$work/local/got-brivel.bin"; }
    curl_get() { curl -sS -f $k -u "$user:$password" -o "$work/local/got-curl.bin" "$curl_url"; }
    brivel_put() { brivel "$bpin" put "$put_url" "$work/local/source.bin"; }
    curl_put() { curl -sS -f $k -u "$user:$password" -T "$work/local/source.bin" -o /dev/null "$curl_put_url"; }

    read -r b_get c_get < <(best_pair brivel_get curl_get)
    cmp -s "$work/local/source.bin" "$work/local/got-brivel.bin" || { echo "brivel download differs" >&2; exit 1; }
    report "$scheme get" "$b_get" "$c_get"
    rm -f "$work/local/got-brivel.bin" "$work/local/got-curl.bin"

    read -r b_put c_put < <(best_pair brivel_put curl_put)
    cmp -s "$work/local/source.bin" "$work/data/up.bin" || { echo "brivel upload differs" >&2; exit 1; }
    report "$scheme put" "$b_put" "$c_put"
    rm -f "$work/data/up.bin" "$work/data/up-curl.bin"
done
echo "brivel-bench peak memory: $(sort -g "$work/peaks" | tail -1) MiB"
