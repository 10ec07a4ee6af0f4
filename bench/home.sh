# Sourced by the benchmarks that start other tools (and brivel-bench, which makes a private
# home of its own as well): no run reads the user's settings or writes into the user's home.

# private_home DIR: HOME and the XDG folders of the script and of all it starts, inside DIR,
# a folder the script removes at its end. OpenSSH's clients take their folder from the
# password database instead: the scripts hand them a known-hosts file of their own and never
# let them write one.
private_home() {
    export HOME=$1/home XDG_CONFIG_HOME=$1/home/.config XDG_DATA_HOME=$1/home/.local/share \
        XDG_CACHE_HOME=$1/home/.cache XDG_RUNTIME_DIR=$1/runtime
    mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME"
    mkdir -p -m 700 "$XDG_RUNTIME_DIR"
}

# private_work NAME: a fresh work folder $work under TMPDIR, removed when the script ends,
# holding the private home of the run.
private_work() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/brivel-$1-XXXXXX")
    trap 'rm -rf -- "$work"' EXIT
    private_home "$work"
}
