#!/usr/bin/env bash
# Installs what is missing, builds the program (without the tests and the benchmarks, which
# scripts/test.sh builds) and starts Brivel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# dpkg, cmake and the tools refuse to run or find nothing without a PATH, which an empty
# environment (env -i) lacks.
export PATH="${PATH:-/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin}"
"$here/scripts/setup.sh" brivel
exec "${BRIVEL_BUILD_DIR:-$here/build}/src/app/brivel" "$@"
