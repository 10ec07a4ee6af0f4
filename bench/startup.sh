#!/usr/bin/env bash
# Start-up benchmark: `brivel-bench startup` starts the real brivel offscreen with fresh
# settings on a folder (a generated one of 520 items unless DIR is given) and measures
# the time from process start to a main window showing its first listed folder, and the
# resident memory then. Baseline: a plain Qt Widgets window listing the same folder,
# started the same way. Goals: under 400 ms and under 90 MiB.
#
# Where the time goes: run build/src/app/brivel with BRIVEL_STARTUP_TRACE=1 and
# BRIVEL_REPORT_READY=1; it prints the stages of its start (since main() and CPU time).
#
# usage: bench/startup.sh [DIR] [RUNS]
#   BRIVEL_BENCH  the brivel-bench binary (default: build/bench/brivel-bench)
set -euo pipefail

bench=${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
QT_QPA_PLATFORM=offscreen "$bench" startup "${1:-}" "${2:-9}"
