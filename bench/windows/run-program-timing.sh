#!/usr/bin/env bash
# Times the real program under Wine beside vesk-render: builds Vesk.exe and
# vesk-render in folders of their own, starts a virtual display, a window
# manager and a warm wineserver, and runs program_timing.py (the exact run
# and vesk-render's exact mode, on one core) or, with --converge,
# converge_timing.py (the converge run and vesk-render's parallel mode, on the
# same cores); each says how it measures. Stops all of it however it ends.
# Not a test.
#
#   bench/windows/run-program-timing.sh [ROUNDS [SECONDS [CPU [RENDER_PASSES]]]]
#                       (default 3 rounds of 10 s, core 2, 400 passes)
#   bench/windows/run-program-timing.sh --converge [ROUNDS [SECONDS [RENDER_PASSES [THRESHOLD_PASSES]]]]
#                       (default 3 rounds of 10 s, 1000 passes, 400 passes)
#   VESK_TIMED_EXE=OTHER/Vesk.exe bench/windows/run-program-timing.sh ...   times another build
# THRESHOLD_PASSES is the passes after which the picture is below relMSE 1e-3,
# from vesk-render --mode parallel --reference REF.pfm --report R.csv.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
if [ "${1:-}" = --converge ]; then
    shift
    timing=converge_timing
    arguments=("${1:-3}" "${2:-10}" "${3:-1000}" "${4:-400}")
    work=$root/build/converge-timing
else
    timing=program_timing
    arguments=("${1:-3}" "${2:-10}" "${3:-2}" "${4:-400}")
    work=$root/build/program-timing
fi
for value in "${arguments[@]}"; do
    case $value in '' | *[!0-9]*) echo "run-program-timing.sh: '$value' is not a whole number" >&2; exit 2 ;; esac
done
windows=$root/build/program-timing-windows
native=$root/build/program-timing-native

scripts/setup-deps.sh test

# The tests' folder holds wctl.exe's target; only the two targets are built.
cmake --preset windows -B "$windows" -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$windows" --target Vesk wctl >/dev/null
cmake --preset native -B "$native" -DVESK_BUILD_TESTS=OFF -DVESK_BUILD_BENCH=OFF >/dev/null
cmake --build "$native" --target vesk-render >/dev/null
mkdir -p "$work"

source scripts/wine-lib.sh
vesk_session_start "$work"

VESK_EXE=${VESK_TIMED_EXE:-$windows/bin/Vesk.exe} VESK_WCTL=$windows/bin/wctl.exe VESK_RENDER=$native/tools/vesk-render \
    VESK_E2E_WORK=$work/out VESK_E2E_ARTIFACTS=$work/artifacts \
    python3 "bench/windows/$timing.py" "${arguments[@]}" </dev/null
