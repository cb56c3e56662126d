#!/usr/bin/python3
"""Plots vesk-render's convergence reports: RMSE against passes, log-log.

    scripts/plot_convergence.py --reference-passes N --output FILE.png EXACT.csv PARALLEL.csv [LIGHT.csv]

Each CSV is a --report of vesk-render (passes, seconds, rmse, relmse). The
left panel shows the curves by passes, the 1/sqrt(N) line through the
parallel mode's first point, and where the exact mode's passes begin to
repeat; the right one relMSE by seconds, with the levels 1e-3 and 1e-4.
PARALLEL.csv is the parallel mode's path estimator, LIGHT.csv (if given) its
light estimator.
"""
import argparse
import csv
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LAST_NEW_EXACT_PASS = 23785


def read(path):
    try:
        with open(path, newline="") as f:
            rows = list(csv.DictReader(f))
        return ([int(r["passes"]) for r in rows], [float(r["rmse"]) for r in rows],
                [float(r["seconds"]) for r in rows], [float(r["relmse"]) for r in rows])
    except (OSError, KeyError, ValueError) as e:
        sys.exit(f"plot_convergence: cannot read {path}: {e}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("exact")
    parser.add_argument("parallel")
    parser.add_argument("light", nargs="?")
    parser.add_argument("--reference-label", default="parallel passes")
    parser.add_argument("--reference-passes", type=int, required=True)
    parser.add_argument("--output", required=True)
    args = parser.parse_args()
    exact, parallel = read(args.exact), read(args.parallel)
    light = read(args.light) if args.light else None
    if not exact[0] or not parallel[0] or (light and not light[0]):
        sys.exit("plot_convergence: a report has no rows")

    if light:
        fig, (ax, bx) = plt.subplots(1, 2, figsize=(12, 4.5), dpi=100)
    else:
        fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    path_label = "parallel mode, path estimator" if light else "parallel mode (seed 1)"
    ax.loglog(parallel[0], parallel[1], "o-", ms=3, label=path_label)
    ax.loglog(exact[0], exact[1], "s-", ms=3, label="exact mode")
    if light:
        ax.loglog(light[0], light[1], "^-", ms=3, label="parallel mode, light estimator")
    n0, r0 = parallel[0][0], parallel[1][0]
    last = max(parallel[0][-1], exact[0][-1])
    ax.loglog([n0, last], [r0, r0 * (n0 / last) ** 0.5], "k--", lw=1, label="1/\u221aN")
    # The reference has noise of its own, independent of the curves', so an
    # unbiased curve's RMSE is sqrt(1/N + k/N_ref) in units of one pass's,
    # k the reference's variance a pass over the path estimator's: 1 for a
    # reference of the path estimator, the light estimator's own (read off
    # its curve's last point) for one of the light estimator.
    m = args.reference_passes
    k = (light[1][-1] ** 2 * light[0][-1]) / (r0 ** 2 * n0) if light else 1.0
    counts = [2 ** k for k in range(0, last.bit_length())] + [last]
    ax.loglog(counts, [r0 * ((1 / n + k / m) / (1 / n0 + k / m)) ** 0.5 for n in counts], "k:", lw=1,
              label="with the reference's own noise")
    if exact[0][-1] > LAST_NEW_EXACT_PASS:
        ax.axvline(LAST_NEW_EXACT_PASS, color="grey", lw=0.8, ls=":")
        ax.text(LAST_NEW_EXACT_PASS * 1.05, r0 * 0.5, f"exact passes\nrepeat from\n{LAST_NEW_EXACT_PASS + 1:,}", fontsize=8, color="grey")
    ax.set_xlabel("passes")
    ax.set_ylabel("RMSE against the reference")
    ax.set_title(f"Convergence of the running average (reference: {args.reference_passes:,} {args.reference_label})",
                 fontsize=10)
    ax.grid(True, which="both", lw=0.3)
    ax.legend(fontsize=8)
    if light:
        for curve, style, label in ((parallel, "o-", "path estimator"), (exact, "s-", "exact mode, one core"),
                                    (light, "^-", "light estimator")):
            bx.loglog(curve[2], curve[3], style, ms=3, label=label)
        for level in (1e-3, 1e-4):
            bx.axhline(level, color="grey", lw=0.8, ls=":")
        bx.set_xlabel("seconds")
        bx.set_ylabel("relMSE against the reference")
        bx.set_title("relMSE by time (the parallel mode on every core)", fontsize=10)
        bx.grid(True, which="both", lw=0.3)
        bx.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(args.output)


if __name__ == "__main__":
    main()
