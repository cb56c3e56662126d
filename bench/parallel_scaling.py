#!/usr/bin/env python3
"""Throughput of vesk-render's parallel mode over thread counts, with peak memory.

Runs `vesk-render --mode parallel --estimator path --threads T` for T in 1, 2, 4, 8 and every
hardware thread (and the exact mode on one core, for the one-core ratio),
round after round in alternating order, each under /usr/bin/time for its peak
resident memory, and prints passes per second (best and median of the
rounds), the speed-up over one thread, its share of the ideal, and the peak
memory. The one-thread and exact runs are pinned to one core (taskset).
The path estimator is the exact mode's own, so the one-core ratio compares
the two modes' machinery and not two estimators.

    bench/parallel_scaling.py build/native/tools/vesk-render --passes 64 --rounds 3
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile


def run(command, cpu=None):
    with tempfile.TemporaryDirectory() as folder:
        prefix = ["/usr/bin/time", "-f", "peak %M"] + (["taskset", "-c", str(cpu)] if cpu is not None else [])
        done = subprocess.run(prefix + command + ["--quiet", "--output", os.path.join(folder, "v.png")],
                              capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"parallel_scaling: {' '.join(command)} failed: {done.stderr.strip()}")
    rate = float(re.search(r"\(([\d.]+) passes/s\)", done.stdout).group(1))
    peak = int(re.search(r"peak (\d+)", done.stderr).group(1))
    return rate, peak


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vesk_render", help="the vesk-render executable")
    parser.add_argument("--passes", type=int, default=64, help="passes per run (default 64)")
    parser.add_argument("--exact-passes", type=int, default=0, help="passes of the exact run (default 4 x --passes)")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--cpu", type=int, default=2, help="core for the one-core runs")
    parser.add_argument("--threads", default="", help="thread counts, comma-separated (default 1,2,4,8,all)")
    args = parser.parse_args()
    every = os.cpu_count() or 1
    counts = [int(t) for t in args.threads.split(",")] if args.threads else sorted({1, 2, 4, 8, every})
    exact_passes = args.exact_passes or 4 * args.passes

    cases = [("exact", None)] + [("parallel", t) for t in counts]
    rates = {c: [] for c in cases}
    peaks = {c: 0 for c in cases}
    for r in range(args.rounds):
        for case in cases if r % 2 == 0 else reversed(cases):
            mode, threads = case
            if mode == "exact":
                command = [args.vesk_render, "--passes", str(exact_passes)]
            else:
                command = [args.vesk_render, "--mode", "parallel", "--estimator", "path",
                           "--threads", str(threads), "--passes", str(args.passes)]
            rate, peak = run(command, args.cpu if threads in (None, 1) else None)
            rates[case].append(rate)
            peaks[case] = max(peaks[case], peak)
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)

    one = max(rates[("parallel", 1)]) if ("parallel", 1) in rates else None
    print(f"{'mode':<9}{'threads':>8}{'best p/s':>10}{'median':>9}{'speed-up':>10}{'of ideal':>10}{'peak MB':>9}")
    for case in cases:
        mode, threads = case
        best, median = max(rates[case]), statistics.median(rates[case])
        up = f"{best / one:.2f}" if one and mode == "parallel" else "-"
        share = f"{best / one / threads:.0%}" if one and mode == "parallel" else "-"
        print(f"{mode:<9}{threads or 1:>8}{best:>10.2f}{median:>9.2f}{up:>10}{share:>10}{peaks[case] / 1024:>9.1f}")
    if one:
        print(f"one core: parallel {one:.2f} passes/s, exact {max(rates[('exact', None)]):.2f} "
              f"({one / max(rates[('exact', None)]):.2f} x)")


if __name__ == "__main__":
    main()
