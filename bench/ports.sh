# Sourced by the benchmarks that start servers on 127.0.0.1.

# A TCP port on 127.0.0.1 that nothing listens on right now.
free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()'
}

# Waits until something listens on port $1, trying $2 times (default 100) a tenth of a
# second apart; ends the script when nothing does.
wait_port() {
    for _ in $(seq 1 "${2:-100}"); do
        python3 -c "import socket,sys; s=socket.socket(); sys.exit(s.connect_ex(('127.0.0.1', $1)))" && return 0
        sleep 0.1
    done
    echo "nothing listens on port $1" >&2
    exit 1
}
