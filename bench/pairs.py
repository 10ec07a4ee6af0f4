"""Paired rounds: how every benchmark script here sets brivel-bench against another tool.

On a shared machine the load changes from one second to the next, so the best of a few runs
of one tool, then of the other, measures the load as much as the tools. Here each tool runs
once to warm caches and the server, then the tools run in turns, round after round, the
first place passing from one to the next; each round gives one ratio, and a figure is the
median of those ratios with the lowest and the highest beside it.

A script imports this module (the bench folder on sys.path) and gives each side as a
function that runs the tool once and returns its figures in seconds, most often through
timed(), which runs a command and keeps its wall time ("wall") beside the figures the
command prints itself ("elapsed: 1.234 s" from brivel-bench, curl's own time).
"""

import os
import statistics
import subprocess
import sys
import time


def load():
    """The load averages over 1, 5 and 15 minutes, as text."""
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def figures(text):
    """The "name: number unit" lines of a command's output, as numbers by name."""
    out = {}
    for line in text.splitlines():
        name, sep, value = line.partition(": ")
        if not sep:
            continue
        try:
            out[name.strip()] = float(value.split()[0])
        except (ValueError, IndexError):
            pass
    return out


def pinned(argv):
    """argv under `taskset -c $PIN` when PIN names CPUs (say PIN=0-3): every tool a script
    times then runs on the same cores, which a shared machine's other work can't take from
    one side only."""
    cpus = os.environ.get("PIN", "").strip()
    return ["taskset", "-c", cpus] + list(argv) if cpus else list(argv)


def timed(argv, ok=(0,), env=None, cwd=None, stdin=None, before=None, after=None):
    """Runs argv once and returns its figures: "wall" (seconds, the whole process, and
    whatever after() does), the numbers it printed, and its output under "output".
    before() runs first, untimed; after() runs within the time (a sync, say)."""
    if before:
        before()
    argv = pinned(argv)
    source = open(stdin, "rb") if stdin else subprocess.DEVNULL
    try:
        start = time.monotonic()
        p = subprocess.run(argv, stdin=source, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=cwd)
        if after:
            after()
        wall = time.monotonic() - start
    finally:
        if stdin:
            source.close()
    if p.returncode not in ok:
        sys.exit("%s failed (exit %d): %s" % (argv[0], p.returncode, p.stderr.decode(errors="replace").strip()[-2000:]))
    text = p.stdout.decode(errors="replace")
    fig = figures(text)
    fig["wall"] = wall
    fig["output"] = text
    return fig


def rounds(sides, count, warmup=True):
    """Runs each side (a name and a function returning figures) once as a warm-up, then
    `count` rounds of every side in turn, the side that goes first passing on each round.
    Returns the figures of each round by side name."""
    names = list(sides)
    if warmup:
        for name in names:
            sides[name]()
    got = {name: [] for name in names}
    for r in range(count):
        k = r % len(names)
        for name in names[k:] + names[:k]:
            got[name].append(sides[name]())
    return got


def spread(values):
    """(median, lowest, highest) of a list of numbers."""
    return statistics.median(values), min(values), max(values)


def ratio(runs, ours, theirs, our_key="wall", their_key="wall"):
    """(median, lowest, highest) of the per-round ratios ours/theirs of two figures."""
    return spread([a[our_key] / b[their_key] for a, b in zip(runs[ours], runs[theirs])])


def median(runs, side, key="wall"):
    return statistics.median(r[key] for r in runs[side])


def ratio_text(r, count, goal=None):
    """"ratio 1.03 (0.98-1.10 in 7 rounds; goal <= 1.0)": the median, lowest and highest."""
    def number(x):
        return "%.3f" % x if x >= 0.01 else "%.2g" % x
    text = "ratio %s (%s-%s in %d rounds" % (number(r[0]), number(r[1]), number(r[2]), count)
    if goal is not None:
        text += "; goal <= %s" % goal
    return text + ")"


def line(label, what, runs, ours, theirs, our_key="wall", their_key="wall", unit=1.0, goal=None):
    """One line of a report: what is timed, both medians and the ratio of the pairs.
    what: the words before the figures, say "whole processes" or "copy job vs cp -a process"."""
    r = ratio(runs, ours, theirs, our_key, their_key)
    count = len(runs[ours])
    return "%-36s %s: %s %.3f s, %s %.3f s; %s" % (
        label, what, ours, median(runs, ours, our_key) * unit, theirs, median(runs, theirs, their_key) * unit,
        ratio_text(r, count, goal))


def peak(runs, side):
    """The largest "peak memory" a side reported, in MiB (0 when it reported none)."""
    return max((r.get("peak memory", 0.0) for r in runs[side]), default=0.0)


def find_proxy(bench_dir):
    """The delay proxy: $DELAYPROXY, else shared/tools/delayproxy.py beside the repository;
    None when neither is there (the cases that need a round trip are then skipped)."""
    for candidate in (os.environ.get("DELAYPROXY"), os.path.join(bench_dir, "..", "..", "shared", "tools", "delayproxy.py")):
        if candidate and os.path.isfile(candidate):
            return os.path.abspath(candidate)
    return None


if __name__ == "__main__":
    # For shell scripts: `python3 pairs.py proxy BENCH_DIR` prints the delay proxy's path,
    # or nothing when there is none.
    if len(sys.argv) == 3 and sys.argv[1] == "proxy":
        print(find_proxy(sys.argv[2]) or "")
    else:
        sys.exit("usage: pairs.py proxy BENCH_DIR")
