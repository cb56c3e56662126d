#!/usr/bin/env bash
# Builds the windows preset and runs its tests (framework, render dialog,
# resources, the cross-built core) under Wine, on a virtual display of their
# own: Xvfb on a free display number, openbox, and a persistent wineserver for
# the build's Wine prefix. Stops all of it however it ends, and exits with
# ctest's status. Extra arguments go to ctest (for example -R Paint).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-deps.sh test

source scripts/wine-lib.sh
# One run at a time uses build/windows (vesk_script_build_locked says why).
vesk_script_build_locked test-windows "$0" "$@"

cmake --preset windows >/dev/null
cmake --build --preset windows

# The prefix the toolchain's emulator line names.
vesk_session_start "$root/build/windows"

status=0
ctest --preset windows --timeout 300 -j 4 "$@" </dev/null || status=$?
exit $status
