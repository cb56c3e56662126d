#!/usr/bin/env python3
"""Compare the pass time of several builds of vesk_bench on one core.

On a shared machine a single run says little: the same binary measured twice
in a row can differ by several percent. This runs the builds in turn, round
after round (reversing the order every other round, so that a slow spell
falls on all of them), and prints for each the smallest, the 10th percentile
and the median of all the repetitions it ran. Compare the low figures.

Each build comes from a source tree of its own, built with its native preset
(`cmake --preset native && cmake --build --preset native` in that tree); for
the old one, e.g. `git worktree add ../vesk-old main`. From this tree:

    bench/compare_builds.py --rounds 8 --cpu 3 \\
        ../vesk-old/build/native/bench/vesk_bench build/native/bench/vesk_bench
"""
import argparse
import json
import subprocess
import sys


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("benchmarks", nargs="+", help="vesk_bench executables to compare")
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--cpu", default="0", help="core to pin every run to (taskset -c)")
    parser.add_argument("--filter", default="BM_Pass/search:2", help="benchmark to run (--benchmark_filter)")
    args = parser.parse_args()
    if args.rounds < 1:
        parser.error("--rounds must be at least 1")

    times = {b: [] for b in args.benchmarks}
    for r in range(args.rounds):
        order = args.benchmarks if r % 2 == 0 else args.benchmarks[::-1]
        for binary in order:
            command = ["taskset", "-c", args.cpu, binary, "--benchmark_filter=" + args.filter,
                       "--benchmark_min_time=0.4", "--benchmark_repetitions=3", "--benchmark_format=json"]
            run = subprocess.run(command, capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit(f"{binary} failed: {run.stderr.strip()}")
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
            for bench in json.loads(run.stdout)["benchmarks"]:
                if bench.get("run_type") == "iteration":
                    times[binary].append(bench["cpu_time"] * scale[bench["time_unit"]])
        print(f"round {r + 1} of {args.rounds} done", file=sys.stderr)

    for binary, values in times.items():
        if not values:
            sys.exit(f"{binary}: no benchmark matched {args.filter}")
        values.sort()
        n = len(values)
        print(f"{binary}: n={n} min {values[0]:.2f} p10 {values[n // 10]:.2f} median {values[n // 2]:.2f} ms")


if __name__ == "__main__":
    main()
