#!/usr/bin/env python3
"""The parallel mode's two estimators side by side: noise, speed and efficiency.

Runs `vesk-render --mode parallel --estimator E --reference REF --report CSV`
for E = path and light in turn, round after round (so that both meet the same
machine), and prints for each: passes per second, relMSE after its passes
(mean of (a - r)^2 / (r^2 + 0.01) over every pixel and channel, against the
reference), relMSE x passes (constant for independent samples; falling for
the light estimator's stratified ones), the efficiency 1 / (relMSE x seconds)
and the seconds at which relMSE first fell below 1e-3 and 1e-4 (between two
measurements of the report, interpolated on log-log axes). The last line is
the ratio of the two efficiencies, median over the rounds' pairs.

The reference's own noise adds to every relMSE measured against it (about its
relMSE x passes over its passes); make it long enough to be small beside the
figures read off, or give --reference-noise to subtract it.

    bench/estimator_efficiency.py build/native/tools/vesk-render --reference ref.pfm \\
        --path-passes 4096 --light-passes 1024 --rounds 3
"""
import argparse
import csv
import math
import os
import statistics
import subprocess
import sys
import tempfile


def crossing(rows, level):
    """Seconds at which relMSE first falls below level, or None."""
    for (p0, t0, e0), (p1, t1, e1) in zip(rows, rows[1:]):
        if e1 < level <= e0:
            if e0 <= 0 or e1 <= 0 or t0 <= 0:
                return t1
            f = math.log(e0 / level) / math.log(e0 / e1)
            return math.exp(math.log(t0) + f * (math.log(t1) - math.log(t0)))
    return rows[0][1] if rows and rows[0][2] < level else None


def run(args, estimator, passes, noise):
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "r.csv")
        command = [args.vesk_render, "--mode", "parallel", "--estimator", estimator, "--passes", str(passes),
                   "--seed", str(args.seed), "--reference", args.reference, "--report", report, "--quiet",
                   "--output", os.path.join(folder, "v.png")]
        if args.threads:
            command += ["--threads", str(args.threads)]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"estimator_efficiency: {' '.join(command)} failed: {done.stderr.strip()}")
        with open(report, newline="") as f:
            rows = [(int(r["passes"]), float(r["seconds"]), float(r["relmse"]) - noise) for r in csv.DictReader(f)]
    passes, seconds, relmse = rows[-1]
    return {"rate": passes / seconds, "relmse": relmse, "per_pass": relmse * passes,
            "efficiency": 1 / (relmse * seconds), "1e-3": crossing(rows, 1e-3), "1e-4": crossing(rows, 1e-4)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("vesk_render", help="the vesk-render executable")
    parser.add_argument("--reference", required=True, help="a long render's average (PFM or OpenEXR)")
    parser.add_argument("--reference-noise", type=float, default=0.0,
                        help="the reference's own relMSE, subtracted from every figure (default 0)")
    parser.add_argument("--path-passes", type=int, default=4096)
    parser.add_argument("--light-passes", type=int, default=1024)
    parser.add_argument("--threads", type=int, default=0, help="default: every hardware thread")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    results = {"path": [], "light": []}
    for round_number in range(args.rounds):
        for estimator, passes in (("path", args.path_passes), ("light", args.light_passes)):
            results[estimator].append(run(args, estimator, passes, args.reference_noise))
        print(f"round {round_number + 1}: " + ", ".join(
            f"{e} {results[e][-1]['rate']:.1f} passes/s relMSE {results[e][-1]['relmse']:.3g}" for e in results),
            flush=True)

    def median(estimator, key):
        values = [r[key] for r in results[estimator] if r[key] is not None]
        return statistics.median(values) if values else None

    def show(value, form):
        return "-" if value is None else format(value, form)

    print(f"{'estimator':>9} {'passes/s':>9} {'relMSE':>9} {'x passes':>9} {'1/(relMSE s)':>13}"
          f" {'s to 1e-3':>10} {'s to 1e-4':>10}")
    for e in results:
        print(f"{e:>9} {show(median(e, 'rate'), '.1f'):>9} {show(median(e, 'relmse'), '.3g'):>9}"
              f" {show(median(e, 'per_pass'), '.3g'):>9} {show(median(e, 'efficiency'), '.4g'):>13}"
              f" {show(median(e, '1e-3'), '.1f'):>10} {show(median(e, '1e-4'), '.1f'):>10}")
    ratios = [l["efficiency"] / p["efficiency"] for p, l in zip(results["path"], results["light"])]
    print(f"efficiency of light over path: {statistics.median(ratios):.2f} x (median of {len(ratios)} pairs,"
          f" {min(ratios):.2f} to {max(ratios):.2f})")


if __name__ == "__main__":
    main()
