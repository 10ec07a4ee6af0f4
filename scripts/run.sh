#!/usr/bin/env bash
# Installs what is missing, builds and starts Brivel.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
exec "${BRIVEL_BUILD_DIR:-$here/build}/src/app/brivel" "$@"
