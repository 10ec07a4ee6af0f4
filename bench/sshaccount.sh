# Sourced by the benchmarks that start sshd of their own: they need root and sshpass, and
# sign in as the test account briveltest, made here if missing and given its password.

user=briveltest
password=Brivel-test-1

[ "$(id -u)" -eq 0 ] || { echo "run as root: sshd and the test account need it" >&2; exit 2; }
command -v sshpass >/dev/null || { echo "sshpass is needed to give ssh and sftp their password" >&2; exit 2; }

if ! id "$user" >/dev/null 2>&1; then
    useradd -m -s /bin/bash "$user"
fi
echo "$user:$password" | chpasswd
