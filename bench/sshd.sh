# Sourced by the benchmarks that run sshd of their own, after sshaccount.sh and ports.sh.

# sshd_key WORK: makes the host key WORK/host_key; its SHA-256 fingerprint goes to $hostkey.
sshd_key() {
    mkdir -p /run/sshd
    ssh-keygen -q -t ed25519 -N '' -C bench -f "$1/host_key"
    hostkey=$(ssh-keygen -l -E sha256 -f "$1/host_key.pub" | awk '{ print $2 }')
}

# sshd_start WORK NAME: an sshd for $user alone (password sign-in, internal SFTP) on a free
# port of 127.0.0.1, configured in WORK/NAME.conf and logging to WORK/NAME.log; its pid is
# added to the array pids, its port goes to $sshd_port once it listens.
sshd_start() {
    sshd_port=$(free_port)
    cat >"$1/$2.conf" <<CONF
ListenAddress 127.0.0.1:$sshd_port
HostKey $1/host_key
PidFile $1/$2.pid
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
    /usr/sbin/sshd -D -e -f "$1/$2.conf" 2>"$1/$2.log" &
    pids+=($!)
    wait_port "$sshd_port"
}
