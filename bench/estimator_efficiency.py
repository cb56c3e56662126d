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

With --regions MAP.pgm (made by build/native/bench/region_map) it also
prints, for each estimator, where its final average's error lies: per region
of the map (the caustic, the ceiling, the walls, ...) its share of the
pixels, its relMSE (the same formula over the region's pixels and channels)
and its share of the whole picture's error, medians over the rounds. The
reference must then be a PFM. Nothing is taken off these figures;
--reference-noise-picture NOISE.pfm (the reference run's --noise picture)
adds each region's share of the reference's own noise, which is part of
every relMSE measured against it.
"""
import argparse
import csv
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile

SIZE = 256  # the picture's pixels each way
RELMSE_EPSILON = 0.01


def crossing(rows, level):
    """Seconds at which relMSE first falls below level, or None."""
    for (p0, t0, e0), (p1, t1, e1) in zip(rows, rows[1:]):
        if e1 < level <= e0:
            if e0 <= 0 or e1 <= 0 or t0 <= 0:
                return t1
            f = math.log(e0 / level) / math.log(e0 / e1)
            return math.exp(math.log(t0) + f * (math.log(t1) - math.log(t0)))
    return rows[0][1] if rows and rows[0][2] < level else None


def read_pfm(path):
    """A 256 x 256 colour PFM's floats, rows top to bottom, r g b."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.exit(f"estimator_efficiency: cannot read {path}: {e.strerror}")
    fields = data[:64].split(maxsplit=4)
    try:
        if len(fields) < 5 or fields[0] != b"PF" or (int(fields[1]), int(fields[2])) != (SIZE, SIZE):
            raise ValueError
        scale = float(fields[3])
    except ValueError:
        sys.exit(f"estimator_efficiency: {path} is not a 256 x 256 colour PFM")
    count = SIZE * SIZE * 3
    start = len(data) - count * 4
    if scale == 0 or start <= 0 or data[start - 1:start] not in (b"\n", b" ", b"\r", b"\t"):
        sys.exit(f"estimator_efficiency: {path} is not a 256 x 256 colour PFM")
    values = struct.unpack(("<" if scale < 0 else ">") + f"{count}f", data[start:])
    row = SIZE * 3
    return [v for r in range(SIZE - 1, -1, -1) for v in values[r * row:(r + 1) * row]]  # PFM rows run upwards


def read_region_map(path):
    """region_map's PGM: each pixel's region name, rows top to bottom, and the names in the legend's order."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        sys.exit(f"estimator_efficiency: cannot read {path}: {e.strerror}")
    legend, tokens, at = {}, [], 0
    while len(tokens) < 4 and at < len(data):
        end = data.find(b"\n", at)
        line = data[at:end if end >= 0 else len(data)]
        at = end + 1 if end >= 0 else len(data)
        if line.startswith(b"#"):
            words = line[1:].split()
            if len(words) == 3 and words[0] == b"region" and words[1].isdigit():
                legend[int(words[1])] = words[2].decode("ascii", "replace")
        else:
            tokens += line.split()
    if tokens != [b"P5", str(SIZE).encode(), str(SIZE).encode(), b"255"] or len(data) - at != SIZE * SIZE:
        sys.exit(f"estimator_efficiency: {path} is not a 256 x 256 map from region_map")
    unknown = set(data[at:]) - set(legend)
    if not legend or unknown:
        sys.exit(f"estimator_efficiency: {path} has grey levels its legend does not name"
                 f" ({', '.join(map(str, sorted(unknown)))})" if legend else
                 f"estimator_efficiency: {path} has no legend (# region GREY NAME): not from region_map")
    return [legend[g] for g in data[at:]], [legend[g] for g in sorted(legend)]


def check_fit(labels, reference, map_path):
    """The map must be the picture's way up: where it says light, the reference must be at its brightest."""
    sums = {}
    for i, name in enumerate(labels):
        total, count = sums.get(name == "light", (0.0, 0))
        sums[name == "light"] = (total + sum(reference[3 * i:3 * i + 3]), count + 1)
    light, rest = [sums.get(k, (0.0, 0)) for k in (True, False)]
    if not light[1] or not rest[1] or light[0] / light[1] < 10 * rest[0] / rest[1]:
        sys.exit(f"estimator_efficiency: {map_path} does not fit the reference: it is not at its brightest where"
                 f" the map puts the light (a map of another scene, or upside down?)")


def region_errors(labels, names, reference, average):
    """Per region: its share of the pixels, its relMSE and its share of the picture's error."""
    sums = dict.fromkeys(names, 0.0)
    counts = dict.fromkeys(names, 0)
    for i, name in enumerate(labels):
        e = 0.0
        for c in range(3 * i, 3 * i + 3):
            r = reference[c]
            e += (average[c] - r) ** 2 / (r * r + RELMSE_EPSILON)
        sums[name] += e
        counts[name] += 1
    total = sum(sums.values())
    return {n: {"pixels": counts[n] / len(labels), "relmse": sums[n] / (3 * counts[n]) if counts[n] else 0.0,
                "error": sums[n] / total if total > 0 else 0.0} for n in names}


def run(args, estimator, passes, noise):
    with tempfile.TemporaryDirectory() as folder:
        report = os.path.join(folder, "r.csv")
        average = os.path.join(folder, "a.pfm")
        command = [args.vesk_render, "--mode", "parallel", "--estimator", estimator, "--passes", str(passes),
                   "--seed", str(args.seed), "--reference", args.reference, "--report", report, "--quiet",
                   "--output", os.path.join(folder, "v.png")]
        if args.threads:
            command += ["--threads", str(args.threads)]
        if args.regions:
            command += ["--average", average]
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit(f"estimator_efficiency: {' '.join(command)} failed: {done.stderr.strip()}")
        with open(report, newline="") as f:
            rows = [(int(r["passes"]), float(r["seconds"]), float(r["relmse"]) - noise) for r in csv.DictReader(f)]
        regions = region_errors(args.labels, args.region_names, args.reference_picture, read_pfm(average)) \
            if args.regions else None
    passes, seconds, relmse = rows[-1]
    return {"rate": passes / seconds, "relmse": relmse, "per_pass": relmse * passes,
            "efficiency": 1 / (relmse * seconds), "1e-3": crossing(rows, 1e-3), "1e-4": crossing(rows, 1e-4),
            "regions": regions}


def show_regions(args, results):
    noise = None
    if args.reference_noise_picture:
        picture = read_pfm(args.reference_noise_picture)
        noise = dict.fromkeys(args.region_names, 0.0)
        for i, name in enumerate(args.labels):
            noise[name] += sum(picture[3 * i:3 * i + 3])
    rounds = len(next(iter(results.values())))
    print(f"per region, medians of {rounds} round{'s' * (rounds > 1)} (relMSE against the reference,"
          f" nothing taken off{'; ref noise: its own, of the relMSE' if noise else ''}):")
    print(f"{'estimator':>9} {'region':>10} {'pixels':>7} {'relMSE':>9} {'of error':>9}"
          + (f" {'ref noise':>9} {'of it':>6}" if noise else ""))
    for e in results:
        for n in args.region_names:
            pixels = results[e][0]["regions"][n]["pixels"]
            relmse = statistics.median(r["regions"][n]["relmse"] for r in results[e])
            share = statistics.median(r["regions"][n]["error"] for r in results[e])
            line = f"{e:>9} {n:>10} {100 * pixels:6.1f}% {relmse:9.3g} {100 * share:8.1f}%"
            if noise:
                own = noise[n] / (3 * pixels * len(args.labels)) if pixels else 0.0
                line += f" {own:9.3g} {100 * own / relmse if relmse > 0 else 0:5.0f}%"
            print(line)
        relmse = statistics.median(r["relmse"] for r in results[e]) + args.reference_noise
        print(f"{e:>9} {'all':>10} {100.0:6.1f}% {relmse:9.3g} {100.0:8.1f}%"
              + (f" {sum(noise.values()) / (3 * len(args.labels)):9.3g}" if noise else ""))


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
    parser.add_argument("--regions", metavar="MAP.pgm",
                        help="also the error per region of this map (bench/region_map); needs a PFM reference")
    parser.add_argument("--reference-noise-picture", metavar="NOISE.pfm",
                        help="with --regions: the reference run's --noise picture, for its noise per region")
    args = parser.parse_args()
    if args.reference_noise_picture and not args.regions:
        parser.error("--reference-noise-picture is for --regions")
    if args.regions and args.reference.lower().endswith(".exr"):
        parser.error("--regions needs a PFM reference")
    if args.regions:
        args.labels, args.region_names = read_region_map(args.regions)
        args.reference_picture = read_pfm(args.reference)
        check_fit(args.labels, args.reference_picture, args.regions)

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
    if args.regions:
        show_regions(args, results)


if __name__ == "__main__":
    main()
