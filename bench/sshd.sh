# Sourced by the benchmarks that run sshd of their own, once they have set $here: it brings
# the test account (sshaccount.sh: root and sshpass are needed), free ports (ports.sh) and a
# private home (home.sh), and sets up the servers and their clients' files.
. "$here/sshaccount.sh"
. "$here/ports.sh"
. "$here/home.sh"

# sshd_setup NAME: a work folder $work in /tmp (data/ and other/ owned by $user, and the
# private home of everything the script starts), a local folder $local_dir in /dev/shm, a
# host key whose SHA-256 fingerprint goes to $hostkey, and the array pids: at the script's
# end those processes are stopped and both folders removed.
sshd_setup() {
    work=$(mktemp -d "/tmp/brivel-bench-$1-XXXXXX")
    chmod 755 "$work"
    local_dir=$(mktemp -d "/dev/shm/brivel-bench-$1-XXXXXX")
    pids=()
    trap sshd_cleanup EXIT
    private_home "$work"
    mkdir -p /run/sshd "$work/data" "$work/other"
    chown "$user:$user" "$work/data" "$work/other"
    ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/host_key"
    hostkey=$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{ print $2 }')
}

sshd_cleanup() {
    [ -z "${BENCH_DEBUG:-}" ] || cat "$work"/*.log >&2
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf -- "$work" "$local_dir"
}

# sshd_start NAME VAR: an sshd for $user alone (password sign-in, internal SFTP) on a free
# port of 127.0.0.1, configured in $work/NAME.conf and logging to $work/NAME.log; its pid
# is added to pids, its port goes to the variable VAR once it listens.
sshd_start() {
    local sshd_port
    sshd_port=$(free_port)
    cat >"$work/$1.conf" <<CONF
ListenAddress 127.0.0.1:$sshd_port
HostKey $work/host_key
PidFile $work/$1.pid
UsePAM no
StrictModes no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AllowUsers $user
MaxStartups 100
MaxSessions 100
Subsystem sftp internal-sftp
CONF
    /usr/sbin/sshd -D -e -f "$work/$1.conf" 2>"$work/$1.log" &
    pids+=($!)
    wait_port "$sshd_port"
    printf -v "$2" %s "$sshd_port"
}

# delay_proxy PORT: a 20 ms round trip (10 ms each way) in front of PORT through the delay
# proxy, when pairs.py finds it (DELAYPROXY or the shared tools beside the repository); its
# port goes to $delayed, which stays empty without the proxy.
delay_proxy() {
    local proxy
    delayed=
    proxy=$(python3 "$here/pairs.py" proxy "$here")
    [ -n "$proxy" ] || return 0
    delayed=$(free_port)
    python3 "$proxy" 0.010 "$delayed" "$1" >"$work/proxy.out" 2>&1 &
    pids+=($!)
    wait_port "$delayed"
}

# sshd_known_hosts PORT…: $work/known_hosts, the host key for each of these ports of
# 127.0.0.1; OpenSSH's clients check the servers against it and write nothing of their own.
sshd_known_hosts() {
    local p
    for p in "$@"; do
        echo "[127.0.0.1]:$p $(cut -d' ' -f1,2 "$work/host_key.pub")"
    done >"$work/known_hosts"
}
