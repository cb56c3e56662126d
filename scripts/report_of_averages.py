#!/usr/bin/python3
"""A convergence report (as vesk-render --report writes it) from saved running averages.

    scripts/report_of_averages.py DIR REFERENCE.pfm > exact.csv

DIR holds the running averages of separate runs of N passes, N = 1, 2, 4, ...,
as DIR/e{N}.pfm (vesk-render --average), and each run's wall seconds in
DIR/t{N}.txt. Prints passes, seconds, rmse and relmse of each against the
reference, over every pixel and channel, as vesk-render measures them.

The measures are vesk-render's (ConvergenceReport::Measure in
tools/convergence.h) written a second time: the runs that saved these averages
wrote no report, and vesk-render measures only the average it renders, not a
saved one. The test ParallelModeTest.SavedAveragesMeasureAsTheReportDoes
holds the two to the same figures.
"""
import argparse
import os
import sys

import numpy as np

RELMSE_EPSILON = 0.01  # tools/convergence.h's


def read_pfm(path):
    try:
        with open(path, "rb") as f:
            header = [f.readline().split() for _ in range(3)]
            data = f.read()
    except OSError as e:
        sys.exit(f"report_of_averages: cannot read {path}: {e}")
    if header[0] != [b"PF"] or header[1] != [b"256", b"256"] or len(data) != 256 * 256 * 3 * 4:
        sys.exit(f"report_of_averages: {path} is not a 256 x 256 colour PFM")
    order = "<" if float(header[2][0]) < 0 else ">"
    return np.frombuffer(data, dtype=order + "f4").astype(np.float64)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("reference")
    args = parser.parse_args()
    reference = read_pfm(args.reference)
    print("passes,seconds,rmse,relmse")
    passes = 1
    while os.path.exists(os.path.join(args.folder, f"e{passes}.pfm")):
        average = read_pfm(os.path.join(args.folder, f"e{passes}.pfm"))
        try:
            with open(os.path.join(args.folder, f"t{passes}.txt")) as f:
                seconds = float(f.read())
        except (OSError, ValueError):
            seconds = float("nan")
        d2 = (average - reference) ** 2
        print(f"{passes},{seconds:.3f},{np.sqrt(d2.mean()):.9g},{(d2 / (reference ** 2 + RELMSE_EPSILON)).mean():.9g}")
        passes *= 2
    if passes == 1:
        sys.exit(f"report_of_averages: no {args.folder}/e1.pfm")


if __name__ == "__main__":
    main()
