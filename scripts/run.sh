#!/usr/bin/env bash
# Installs what is missing, builds the program (without the tests and the benchmarks, which
# scripts/test.sh builds) and starts Brivel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh" brivel
exec "${BRIVEL_BUILD_DIR:-$here/build}/src/app/brivel" "$@"
