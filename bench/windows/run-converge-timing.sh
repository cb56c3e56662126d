#!/usr/bin/env bash
# Times the converge run of the real program under Wine beside vesk-render's
# parallel mode on the same cores: builds Vesk.exe and vesk-render in folders
# of their own, starts a virtual display, a window manager and a warm
# wineserver, and runs converge_timing.py, which says how it measures.
# Stops all of it however it ends. Not a test.
#
#   bench/windows/run-converge-timing.sh [ROUNDS [SECONDS [RENDER_PASSES [THRESHOLD_PASSES]]]]
#                       (default 3 rounds of 10 s, 1000 passes, 400 passes)
# THRESHOLD_PASSES is the passes after which the picture is below relMSE 1e-3,
# from vesk-render --mode parallel --reference REF.pfm --report R.csv.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${1:-3} seconds=${2:-10} passes=${3:-1000} threshold=${4:-400}
for value in "$rounds" "$seconds" "$passes" "$threshold"; do
    case $value in '' | *[!0-9]*) echo "run-converge-timing.sh: '$value' is not a whole number" >&2; exit 2 ;; esac
done
windows=$root/build/program-timing-windows
native=$root/build/program-timing-native
work=$root/build/converge-timing

scripts/setup-deps.sh test

cmake --preset windows -B "$windows" -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$windows" --target Vesk wctl >/dev/null
cmake --preset native -B "$native" -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$native" --target vesk-render >/dev/null
mkdir -p "$work"

source scripts/wine-lib.sh
vesk_session_start "$work"

VESK_EXE=$windows/bin/Vesk.exe VESK_WCTL=$windows/bin/wctl.exe VESK_RENDER=$native/tools/vesk-render \
    VESK_E2E_WORK=$work/out VESK_E2E_ARTIFACTS=$work/artifacts \
    python3 bench/windows/converge_timing.py "$rounds" "$seconds" "$passes" "$threshold" </dev/null
