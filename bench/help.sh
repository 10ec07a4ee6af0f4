#!/usr/bin/env bash
# Help window benchmark: `brivel-bench views-help` types queries into the help window's
# search field offscreen, one key at a time, and this script prints the figures with their
# ratio to the goal: every keystroke answered (the pages filtered, the list and the page
# shown and painted) in under 5 ms.
#
# usage: bench/help.sh [BRIVEL_BENCH_BINARY]
set -euo pipefail

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}

"$bench" views-help 2>/dev/null | python3 -c "$(cat <<'PY'
import sys
fig = {}
for line in sys.stdin:
    name, value = line.strip().split(": ", 1)
    fig[name] = float(value.split()[0])
print(f"pages: {int(fig['pages'])}, {fig['text']:.1f} KiB of text, {int(fig['keystrokes'])} keystrokes")
print(f"{'figure':<18} {'ms':>8} {'÷ 5 ms':>8}")
for name in ["keystroke median", "keystroke p95", "keystroke worst", "search median", "search worst"]:
    print(f"{name:<18} {fig[name]:>8.3f} {fig[name] / 5:>8.2f}")
PY
)"
