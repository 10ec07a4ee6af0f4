#!/usr/bin/env bash
# Theme switching benchmark: `brivel-bench views-themes` opens three main windows offscreen
# and switches between the built-in themes, timing each switch until every window has
# painted anew; printed beside a repaint of every widget of the same windows without a
# change, and the goal of 50 ms.
# The repaint and the switch take turns round by round; the ratio switch/repaint is the
# median of the rounds' ratios with its lowest and highest (pairs.py). The median and the
# GUI thread's processor time say more than the mean on a busy machine.
#
# usage: bench/themes.sh [BRIVEL_BENCH_BINARY] [WINDOWS] [SWITCHES]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

bench=${1:-${BRIVEL_BENCH:-$(dirname "$0")/../build/bench/brivel-bench}}
windows=${2:-3}
switches=${3:-60}
[ -x "$bench" ] || { echo "brivel-bench not found: $bench" >&2; exit 2; }
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
PYTHONPATH=$here python3 - "$bench" "$windows" "$switches" <<'PY'
import sys
import pairs
bench, windows, switches = sys.argv[1:4]
print("load average: " + pairs.load())
fig = pairs.timed([bench, "views-themes", windows, switches])
print(f"windows: {int(fig['windows'])}, switches: {switches}")
print(f"{'':<26} {'mean':>9} {'median':>9} {'worst':>9} {'GUI CPU':>9} {'median ÷ repaint':>17} {'median ÷ 50ms':>14}")
plain = fig["repaint every widget (median)"]
for name in ["repaint every widget", "switch theme and repaint"]:
    mean, median = fig[f"{name} (mean)"], fig[f"{name} (median)"]
    worst, cpu = fig[f"{name} (worst)"], fig[f"{name} (GUI thread CPU)"]
    print(f"{name:<26} {mean:>6.1f} ms {median:>6.1f} ms {worst:>6.1f} ms {cpu:>6.1f} ms {median / plain:>17.2f} "
          f"{median / 50:>14.2f}")
r = pairs.spread([fig["round %d switch" % i] / fig["round %d repaint" % i] for i in range(1, int(switches) + 1)])
print("switch theme and repaint / repaint every widget, " + pairs.ratio_text(r, int(switches)))
print("load average: " + pairs.load())
PY
