#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite. ctest's summary is
# the last thing printed.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BRIVEL_BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
cd "$build"
exec ctest --output-on-failure --parallel "$(nproc)" "$@"
