#!/usr/bin/env bash
# Start-up benchmark: `brivel-bench startup` starts the real brivel offscreen with fresh
# settings on a folder (a generated one of 520 items unless DIR is given) and measures
# the time from process start to a main window painted with its first listed folder, and
# the resident memory then. Baseline: brivel-startup-baseline, a window linked with Qt alone
# that lists the same folder, started the same way and measured the same way, once its
# list has been painted; the two start in turn after one warm-up each, and the ratio is
# the median of the rounds' ratios, with min and max.
# Goals: under 400 ms, under 90 MiB, and at most 1.6 times the baseline offscreen.
#
# Where the time goes: run build/src/app/brivel with BRIVEL_STARTUP_TRACE=1 and
# BRIVEL_REPORT_READY=1; it prints the stages of its start (since main(), the process's and
# the GUI thread's CPU time).
#
# usage: bench/startup.sh [DIR] [RUNS]
#   BRIVEL_BENCH  the brivel-bench binary (default: build/bench/brivel-bench)
#   PLATFORM      Qt's platform for both programs (default: offscreen); on a real X display,
#                 or under `xvfb-run -a`, PLATFORM=xcb measures the windows as shown
set -euo pipefail

bench=${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
QT_QPA_PLATFORM=${PLATFORM:-offscreen} "$bench" startup "${1:-}" "${2:-9}"
