#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. ctest's summary is
# the last thing printed.
#
# The suite runs with HOME and the XDG folders pointing at a fresh empty folder whose
# .local/share does not exist, as on a new machine, and with a temporary folder of its own:
# every test isolates itself, and a run that writes anything into that home, leaves anything
# in that temporary folder or leaves a process of its own running fails, naming what it left.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# dpkg, cmake and the tools refuse to run or find nothing without a PATH, which an empty
# environment (env -i) lacks.
export PATH="${PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}"
build="${BRIVEL_BUILD_DIR:-$here/build}"

# The test peers and tools (scripts/test-packages.txt) beside what the build needs; none of
# the servers among them is left running or enabled as a system service.
"$here/scripts/install-packages.sh" "$here/scripts/run-packages.txt" "$here/scripts/test-packages.txt"
# Debian's nodejs comes without npm; a nodejs from another repository may bundle it, and
# Debian's npm would conflict with that one: ask apt for npm only when there is none.
command -v npm >/dev/null || "$here/scripts/install-packages.sh" npm

# The S3 test server (the s3rver fork that checks Signature V4) lives inside the project,
# every package of it at the version package-lock.json names: a new release upstream never
# changes what the suite runs. It is installed again whenever that file changes.
peers="$here/tests/peers"
stamp="$peers/node_modules/.brivel-package-lock.sha256"
wanted="$(sha256sum <"$peers/package-lock.json" | cut -d' ' -f1)"
if [ "$(cat "$stamp" 2>/dev/null)" != "$wanted" ]; then
  echo "Installing the S3 test server into tests/peers (npm ci, the versions of package-lock.json)..."
  # npm's cache and logs stay inside the project too, out of the user's home.
  log="$peers/npm-ci.log"
  if ! (cd "$peers" && npm_config_cache="$peers/.npm" npm ci --no-audit --no-fund --loglevel=warn) >"$log" 2>&1; then
    echo "npm could not install the S3 test server into $peers:" >&2
    # Its error lines without the stack and the object dump; the end of the output if none.
    said="$(grep -E '^npm (error|ERR!) ' "$log" | grep -vE '^npm (error|ERR!) ( |\}|$)' | head -n 12 || true)"
    [ -n "$said" ] || said="$(grep -v '^npm WARN EBADENGINE' "$log" | tail -n 15)"
    printf '%s\n' "$said" | sed 's/^/  /' >&2
    echo "The whole output is in $log; npm's own log of the attempt is the newest file in $peers/.npm/_logs." >&2
    echo "npm must reach its registry: check the network, a proxy (npm's https-proxy setting), and, behind a" >&2
    echo "proxy that intercepts TLS, that its certificate is trusted (Debian's nodejs reads /etc/ssl/certs;" >&2
    echo "another nodejs needs NODE_EXTRA_CA_CERTS)." >&2
    exit 1
  fi
  echo "$wanted" >"$stamp"
fi
"$here/scripts/setup.sh"

# The whole tree keeps the layout of .clang-format: a file that differs fails the run.
mapfile -d '' sources < <(git -C "$here" ls-files -z -- '*.c' '*.cpp' '*.h')
echo "Checking the layout of ${#sources[@]} C and C++ files against .clang-format..."
command -v clang-format >/dev/null || {
  echo "clang-format is missing (scripts/install-packages.sh scripts/test-packages.txt installs it)" >&2
  exit 1
}
mapfile -t unformatted < <(cd "$here" && printf '%s\0' "${sources[@]}" \
  | xargs -0 -r -n 16 -P "$(nproc)" sh -c 'for f; do clang-format --dry-run -Werror "$f" >/dev/null 2>&1 || printf "%s\n" "$f"; done' sh \
  | LC_ALL=C sort)
if ((${#unformatted[@]})); then
  echo "These files differ from .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/brivel-suite-home-XXXXXX")"
# The machine's temporary folders, as the tests see them: what is left there once the
# suite has ended was left by a test program. Servers running as other accounts make
# folders there too, as in /tmp.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/brivel-suite-tmp-XXXXXX")"
chmod 1777 "$tmp"
shm=""
if [ -d /dev/shm ]; then
  shm="$(mktemp -d /dev/shm/brivel-suite-XXXXXX)"
  chmod 1777 "$shm"
fi
trap 'rm -rf --one-file-system "$home" "$tmp" ${shm:+"$shm"}' EXIT
# Every process the suite starts inherits this mark, unless it clears its environment.
run_id="$(basename "$tmp")"
status=0
(
  cd "$build"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run" \
    TMPDIR="$tmp" BRIVEL_TEST_SHM_DIR="$shm" BRIVEL_SUITE_RUN="$run_id"
  exec ctest --output-on-failure --parallel "$(nproc)" "$@"
) || status=$?
if [ -n "$(find "$home" -mindepth 1 -print -quit)" ]; then
  echo "The test suite wrote into the home folder it was given ($home), so some test is not isolated:" >&2
  find "$home" -mindepth 1 | head -20 >&2
  status=1
fi
for folder in "$tmp" ${shm:+"$shm"}; do
  if [ -n "$(find "$folder" -mindepth 1 -print -quit)" ]; then
    echo "The test suite left these in its temporary folder $folder:" >&2
    find "$folder" -mindepth 1 -maxdepth 2 | head -20 >&2
    status=1
  fi
done
left=()
for process in /proc/[0-9]*; do
  if tr '\0' '\n' 2>/dev/null <"$process/environ" | grep -qxF "BRIVEL_SUITE_RUN=$run_id"; then
    left+=("${process#/proc/}")
  fi
done
if ((${#left[@]})); then
  echo "The test suite left these processes running (now stopped):" >&2
  ps -o pid=,args= -p "$(
    IFS=,
    echo "${left[*]}"
  )" >&2 || true
  kill -KILL "${left[@]}" 2>/dev/null || true
  status=1
fi
exit "$status"
