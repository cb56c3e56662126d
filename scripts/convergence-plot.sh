#!/usr/bin/env bash
# Makes docs/convergence.png: the RMSE of the running average against a
# reference picture, by passes, for the exact mode and the parallel mode.
# The reference is the parallel mode with a seed of its own, so that its
# noise is independent of both curves. At the default pass counts it runs
# for hours on every core (the reference's 2^19 passes and the parallel
# curve's 2^18) plus ~25 minutes of one core for the exact curve (65,536
# passes); smaller counts check the script:
#   VESK_REFERENCE_PASSES=4096 VESK_EXACT_PASSES=512 VESK_PARALLEL_PASSES=1024 \
#     VESK_CONVERGENCE_OUT=build/convergence/check.png scripts/convergence-plot.sh
set -euo pipefail
cd "$(dirname "$0")/.."

reference_passes=${VESK_REFERENCE_PASSES:-524288}
exact_passes=${VESK_EXACT_PASSES:-65536}
parallel_passes=${VESK_PARALLEL_PASSES:-262144}
out=${VESK_CONVERGENCE_OUT:-docs/convergence.png}
work=build/convergence
render=build/native/tools/vesk-render

cmake --preset native >/dev/null
cmake --build --preset native --target vesk-render >/dev/null
mkdir -p "$work"

reference=$work/reference-$reference_passes.pfm
if [ ! -e "$reference" ]; then
  "$render" --mode parallel --seed 1000 --passes "$reference_passes" --output "$work/reference.png" \
    --average "$reference"
fi
# The exact mode and the parallel mode's curve at once: one core, the rest.
"$render" --passes "$exact_passes" --quiet --output "$work/exact.png" \
  --reference "$reference" --report "$work/exact.csv" &
exact=$!
"$render" --mode parallel --seed 1 --threads "$(( $(nproc) > 1 ? $(nproc) - 1 : 1 ))" \
  --passes "$parallel_passes" --output "$work/parallel.png" \
  --reference "$reference" --report "$work/parallel.csv"
wait "$exact"
scripts/plot_convergence.py --reference-passes "$reference_passes" --output "$out" \
  "$work/exact.csv" "$work/parallel.csv"
echo "convergence-plot: wrote $out"
