#!/usr/bin/env bash
# Starts Vesk on your display, under Wine. The first run installs the packages
# that are missing, builds Vesk.exe (build/windows/bin/Vesk.exe) and prepares
# the program's own Wine prefix in ${XDG_DATA_HOME:-~/.local/share}/vesk/;
# later runs reuse both and rebuild only what changed. Exits with the
# program's status: 0 after OK, Cancel or closing the window.
set -euo pipefail
cd "$(dirname "$0")"

if [ -z "${DISPLAY:-}" ]; then
    echo "vesk: no display to open the window on (DISPLAY is not set); vesk-render draws the picture without one: cmake --preset native && cmake --build --preset native && build/native/tools/vesk-render" >&2
    exit 1
fi

scripts/setup-deps.sh run

# Not while a test run uses build/windows (see scripts/test-windows.sh).
mkdir -p build
[ -f build/windows/build.ninja ] || flock -o build/windows.lock cmake --preset windows >/dev/null
if ! log=$(flock -o build/windows.lock cmake --build --preset windows --target Vesk 2>&1); then
    echo "$log" >&2
    echo "vesk: building Vesk.exe failed" >&2
    exit 1
fi

source scripts/wine-lib.sh
[ -n "${HOME:-}" ] || HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
vesk_wine_env "${XDG_DATA_HOME:-$HOME/.local/share}/vesk/wineprefix"
vesk_prefix_prepare

status=0
wine build/windows/bin/Vesk.exe </dev/null || status=$?
# Wait for the prefix's wineserver to end, so that nothing is left running.
wineserver -w 2>/dev/null || true
exit $status
