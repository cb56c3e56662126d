#!/usr/bin/env bash
# Makes docs/convergence.png: the RMSE of the running average against a
# reference picture, by passes, and its relMSE by seconds, for the exact mode
# and the parallel mode's two estimators. The reference is the parallel mode's
# light estimator with a seed of its own, so that its noise is independent of
# every curve. At the default pass counts the reference's 2^16 passes and the
# path estimator's 2^18 take ~20 minutes on 15 cores, the light estimator's
# 2^14 ~3; the exact curve (65,536 passes) takes ~26 minutes of one core, run
# beside the parallel curves, unless its running averages are given:
#   scripts/convergence-plot.sh [--exact-averages DIR]
# DIR holds the exact mode's averages after 1, 2, 4, ..., 65,536 passes as
# DIR/e{N}.pfm (vesk-render --passes N --average DIR/eN.pfm; the exact mode's
# bits never change, so any build's serve) and each run's wall seconds in
# DIR/t{N}.txt. Smaller counts check the script:
#   VESK_REFERENCE_PASSES=1024 VESK_EXACT_PASSES=512 VESK_PARALLEL_PASSES=1024 \
#     VESK_LIGHT_PASSES=256 VESK_CONVERGENCE_OUT=build/convergence/check.png scripts/convergence-plot.sh
set -euo pipefail
cd "$(dirname "$0")/.."

exact_averages=
if [ "${1:-}" = --exact-averages ] && [ -n "${2:-}" ]; then
  exact_averages=$2
  [ -e "$exact_averages/e1.pfm" ] || { echo "convergence-plot: no $exact_averages/e1.pfm" >&2; exit 2; }
elif [ $# -gt 0 ]; then
  echo "usage: scripts/convergence-plot.sh [--exact-averages DIR]" >&2
  exit 2
fi
reference_passes=${VESK_REFERENCE_PASSES:-65536}
exact_passes=${VESK_EXACT_PASSES:-65536}
parallel_passes=${VESK_PARALLEL_PASSES:-262144}
light_passes=${VESK_LIGHT_PASSES:-16384}
out=${VESK_CONVERGENCE_OUT:-docs/convergence.png}
work=build/convergence
render=build/native/tools/vesk-render

cmake --preset native >/dev/null
cmake --build --preset native --target vesk-render >/dev/null
mkdir -p "$work"

# Kept between runs: the reference is the longest part, and its partial
# file lets a later run extend it (vesk-render merge).
reference=$work/light-reference-$reference_passes.pfm
if [ ! -e "$reference" ]; then
  "$render" --mode parallel --estimator light --seed 1000 --passes "$reference_passes" --output "$work/reference.png" \
    --average "$reference" --partial "$work/light-reference-$reference_passes.sum"
fi
threads=$(nproc)
if [ -n "$exact_averages" ]; then
  scripts/report_of_averages.py "$exact_averages" "$reference" >"$work/exact.csv"
else
  # The exact mode and the parallel mode's curve at once: one core, the rest.
  "$render" --passes "$exact_passes" --quiet --output "$work/exact.png" \
    --reference "$reference" --report "$work/exact.csv" &
  exact=$!
  threads=$(( threads > 1 ? threads - 1 : 1 ))
fi
"$render" --mode parallel --estimator path --seed 1 --threads "$threads" \
  --passes "$parallel_passes" --output "$work/parallel.png" \
  --reference "$reference" --report "$work/parallel.csv"
"$render" --mode parallel --estimator light --seed 1 --threads "$threads" \
  --passes "$light_passes" --output "$work/light.png" \
  --reference "$reference" --report "$work/light.csv"
[ -n "$exact_averages" ] || wait "$exact"
scripts/plot_convergence.py --reference-passes "$reference_passes" --reference-label "light-estimator passes" \
  --output "$out" "$work/exact.csv" "$work/parallel.csv" "$work/light.csv"
echo "convergence-plot: wrote $out"
