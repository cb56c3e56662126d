#!/usr/bin/env bash
# Makes the convergence picture: the RMSE of the running average against a
# reference picture, by passes, and its relMSE by seconds, for the exact mode
# and the parallel mode's two estimators. The reference is the parallel mode's
# light estimator with a seed of its own, so that its noise is independent of
# every curve. At the default pass counts the reference's 2^16 passes and the
# path estimator's 2^18 take ~20 minutes on 15 cores, the light estimator's
# 2^14 ~3; the exact curve (65,536 passes) takes ~26 minutes of one core, run
# beside the parallel curves, unless its running averages are given:
#   scripts/convergence-plot.sh [--docs] [--exact-averages DIR]
# The picture goes to build/convergence/convergence.png, or to the README's
# docs/convergence.png with --docs (VESK_CONVERGENCE_OUT names another).
# DIR holds the exact mode's averages after 1, 2, 4, ..., 65,536 passes as
# DIR/e{N}.pfm (vesk-render --passes N --average DIR/eN.pfm; the exact mode's
# bits never change, so any build's serve) and each run's wall seconds in
# DIR/t{N}.txt. Smaller counts check the script:
#   VESK_REFERENCE_PASSES=1024 VESK_EXACT_PASSES=512 VESK_PARALLEL_PASSES=1024 \
#     VESK_LIGHT_PASSES=256 scripts/convergence-plot.sh
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: scripts/convergence-plot.sh [--docs] [--exact-averages DIR]"
exact_averages=
out=build/convergence/convergence.png
while [ $# -gt 0 ]; do
  case $1 in
    --docs) out=docs/convergence.png; shift ;;
    --exact-averages)
      [ -n "${2:-}" ] || { echo "$usage" >&2; exit 2; }
      exact_averages=$2
      [ -e "$exact_averages/e1.pfm" ] || { echo "convergence-plot: no $exact_averages/e1.pfm" >&2; exit 2; }
      shift 2 ;;
    *) echo "$usage" >&2; exit 2 ;;
  esac
done
reference_passes=${VESK_REFERENCE_PASSES:-65536}
exact_passes=${VESK_EXACT_PASSES:-65536}
parallel_passes=${VESK_PARALLEL_PASSES:-262144}
light_passes=${VESK_LIGHT_PASSES:-16384}
out=${VESK_CONVERGENCE_OUT:-$out}
work=build/convergence
render=build/native/tools/vesk-render
say() { echo "convergence-plot: $*" >&2; }

# Matplotlib's font cache in a folder of this run's, not the user's
# ~/.config/matplotlib or ~/.cache/matplotlib.
MPLCONFIGDIR=$(mktemp -d)
export MPLCONFIGDIR
trap 'rm -rf "$MPLCONFIGDIR"' EXIT

say "building vesk-render (build/native)"
cmake --preset native >/dev/null
cmake --build --preset native --target vesk-render >/dev/null
mkdir -p "$work"

# Kept between runs: the reference is the longest part, and its partial
# file lets a later run extend it (vesk-render merge).
reference=$work/light-reference-$reference_passes.pfm
if [ -e "$reference" ]; then
  say "the reference: $reference_passes passes of the light estimator, kept from an earlier run ($reference)"
else
  say "the reference: $reference_passes passes of the light estimator, seed 1000, on every core (the longest part)"
  "$render" --mode parallel --estimator light --seed 1000 --passes "$reference_passes" --output "$work/reference.png" \
    --average "$reference" --partial "$work/light-reference-$reference_passes.sum"
fi
threads=$(nproc)
if [ -n "$exact_averages" ]; then
  scripts/report_of_averages.py "$exact_averages" "$reference" >"$work/exact.csv"
else
  # The exact mode and the parallel mode's curve at once: one core, the rest.
  say "the exact mode's curve: $exact_passes passes on one core, in the background"
  "$render" --passes "$exact_passes" --quiet --output "$work/exact.png" \
    --reference "$reference" --report "$work/exact.csv" &
  exact=$!
  threads=$(( threads > 1 ? threads - 1 : 1 ))
fi
say "the path estimator's curve: $parallel_passes passes on $threads threads"
"$render" --mode parallel --estimator path --seed 1 --threads "$threads" \
  --passes "$parallel_passes" --output "$work/parallel.png" \
  --reference "$reference" --report "$work/parallel.csv"
say "the light estimator's curve: $light_passes passes on $threads threads"
"$render" --mode parallel --estimator light --seed 1 --threads "$threads" \
  --passes "$light_passes" --output "$work/light.png" \
  --reference "$reference" --report "$work/light.csv"
if [ -z "$exact_averages" ]; then
  say "waiting for the exact mode's curve"
  wait "$exact"
fi
say "plotting"
scripts/plot_convergence.py --reference-passes "$reference_passes" --reference-label "light-estimator passes" \
  --output "$out" "$work/exact.csv" "$work/parallel.csv" "$work/light.csv"
say "wrote $out"
