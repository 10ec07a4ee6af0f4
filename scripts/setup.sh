#!/usr/bin/env bash
# usage: scripts/setup.sh [TARGET...]
# Installs what building and running Brivel need on Debian 12 (scripts/run-packages.txt),
# only what is missing, then configures and builds the targets named (everything when none
# is: the program, its tests and the benchmarks). Re-running on a complete machine takes
# seconds. The test suite's servers and tools are scripts/test.sh's to install.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# dpkg, cmake and the tools refuse to run or find nothing without a PATH, which an empty
# environment (env -i) lacks.
export PATH="${PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}"
build="${BRIVEL_BUILD_DIR:-$here/build}"

"$here/scripts/install-packages.sh" "$here/scripts/run-packages.txt"

# Warnings fail the build, as the build is free of them: CI keeps it so.
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="${BRIVEL_BUILD_TYPE:-RelWithDebInfo}" \
  -DBRIVEL_WERROR="${BRIVEL_WERROR:-ON}" >/dev/null
targets=()
for target in "$@"; do
  targets+=(--target "$target")
done
cmake --build "$build" --parallel "$(nproc)" "${targets[@]}"
