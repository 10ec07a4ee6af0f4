#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. ctest's summary is
# the last thing printed.
#
# The suite runs with HOME and the XDG folders pointing at a fresh empty folder whose
# .local/share does not exist, as on a new machine: every test isolates itself, and a run
# that writes anything there fails, naming what it wrote.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"

# The whole tree keeps the layout of .clang-format: a file that differs fails the run.
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run -Werror "$here/$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git -C "$here" ls-files -z -- '*.c' '*.cpp' '*.h')
if ((${#unformatted[@]})); then
  echo "These files differ from .clang-format (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi

home="$(mktemp -d "${TMPDIR:-/tmp}/brivel-suite-home-XXXXXX")"
trap 'rm -rf "$home"' EXIT
status=0
(
  cd "$build"
  export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" XDG_RUNTIME_DIR="$home/run"
  exec ctest --output-on-failure --parallel "$(nproc)" "$@"
) || status=$?
if [ -n "$(find "$home" -mindepth 1 -print -quit)" ]; then
  echo "The test suite wrote into the home folder it was given ($home), so some test is not isolated:" >&2
  find "$home" -mindepth 1 | head -20 >&2
  status=1
fi
exit "$status"
