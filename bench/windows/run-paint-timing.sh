#!/usr/bin/env bash
# Times the render dialog's repaint under Wine: builds the windows preset's
# configuration in a folder of its own (so that a test run in build/windows
# is not disturbed), starts Xvfb at 1920x1080 with openbox and a warm
# wineserver for that build's prefix, runs the paint timing and prints its
# figures. Stops all of it however it ends. Not part of the tests.
#
#   bench/windows/run-paint-timing.sh [REPAINTS_AT_256 [REPAINTS_MAXIMISED]]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$root/build/paint-timing

scripts/setup-deps.sh test

cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" --target vesk_paint_timing

source scripts/wine-lib.sh
# The prefix the toolchain's emulator line names for this build folder.
vesk_session_start "$build" 1920x1080

status=0
timeout 600 wine "$build/bin/vesk_paint_timing.exe" "$@" </dev/null | tr -d '\r' || status=$?
exit $status
