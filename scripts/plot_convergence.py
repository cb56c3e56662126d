#!/usr/bin/python3
"""Plots vesk-render's convergence reports: RMSE against passes, log-log.

    scripts/plot_convergence.py --reference-passes N --output FILE.png EXACT.csv PARALLEL.csv

Each CSV is a --report of vesk-render (passes, seconds, rmse, relmse). The
plot shows both curves, the 1/sqrt(N) line through the parallel mode's first
point, and where the exact mode's passes begin to repeat.
"""
import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LAST_NEW_EXACT_PASS = 46592


def read(path):
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        return [int(r["passes"]) for r in rows], [float(r["rmse"]) for r in rows]
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"plot_convergence: cannot read {path}: {e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exact")
    parser.add_argument("parallel")
    parser.add_argument("--reference-passes", type=int, required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    exact, parallel = read(args.exact), read(args.parallel)
    if not exact[0] or not parallel[0]:
        sys.exit("plot_convergence: a report has no rows")

    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    ax.loglog(*parallel, "o-", ms=3, label="parallel mode (seed 1)")
    ax.loglog(*exact, "s-", ms=3, label="exact mode")
    n0, r0 = parallel[0][0], parallel[1][0]
    last = max(parallel[0][-1], exact[0][-1])
    ax.loglog([n0, last], [r0, r0 * (n0 / last) ** 0.5], "k--", lw=1, label="1/\u221aN")
    # The reference has noise of its own, independent of the curves', so an
    # unbiased curve's RMSE is sqrt(1/N + 1/N_ref) in units of one pass's.
    m = args.reference_passes
    counts = [2 ** k for k in range(0, last.bit_length())] + [last]
    ax.loglog(counts, [r0 * ((1 / n + 1 / m) / (1 / n0 + 1 / m)) ** 0.5 for n in counts], "k:", lw=1,
              label="with the reference's own noise")
    if exact[0][-1] > LAST_NEW_EXACT_PASS:
        ax.axvline(LAST_NEW_EXACT_PASS, color="grey", lw=0.8, ls=":")
        ax.text(LAST_NEW_EXACT_PASS * 1.05, r0 * 0.5, "exact passes\nrepeat from\n46,593", fontsize=8, color="grey")
    ax.set_xlabel("passes")
    ax.set_ylabel("RMSE against the reference")
    ax.set_title(f"Convergence of the running average (reference: {args.reference_passes:,} parallel passes)",
                 fontsize=10)
    ax.grid(True, which="both", lw=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.output)


if __name__ == "__main__":
    main()
