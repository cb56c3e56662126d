#!/usr/bin/env bash
# Starts Vesk on your display, under Wine. The first run installs the packages
# that are missing, builds Vesk.exe (build/windows/bin/Vesk.exe) and prepares
# the program's own Wine prefix in ${XDG_DATA_HOME:-~/.local/share}/vesk/;
# later runs reuse both and rebuild only what changed. Holds the terminal
# until the window closes (Ctrl+C ends the program). Exits 0 after OK, Cancel
# or closing the window; 1, with one line saying why, when the display does
# not answer, the build fails, or Wine cannot run the program.
set -euo pipefail
cd "$(dirname "$0")"

no_display_hint="vesk-render draws the picture without one: cmake --preset native && cmake --build --preset native && build/native/tools/vesk-render"
if [ -z "${DISPLAY:-}" ]; then
    echo "vesk: no display to open the window on (DISPLAY is not set); $no_display_hint" >&2
    exit 1
fi

scripts/setup-deps.sh run

# Wine hides its own complaint about a display it cannot open (WINEDEBUG=-all)
# and the program then ends at once with status 0: ask the display first.
if ! timeout 10 xdpyinfo >/dev/null 2>&1; then
    echo "vesk: the display $DISPLAY does not answer (no X server there, or no permission to use it); $no_display_hint" >&2
    exit 1
fi

# Not while a test run uses build/windows (see scripts/test-windows.sh).
mkdir -p build
[ -f build/windows/build.ninja ] || flock -o build/windows.lock cmake --preset windows >/dev/null
if [ ! -f build/windows/bin/Vesk.exe ]; then
    # The first build: show its progress.
    echo "vesk: building Vesk.exe in build/windows (about a minute the first time)" >&2
    flock -o build/windows.lock cmake --build --preset windows --target Vesk >&2 || { echo "vesk: building Vesk.exe failed" >&2; exit 1; }
elif ! log=$(flock -o build/windows.lock cmake --build --preset windows --target Vesk 2>&1); then
    echo "$log" >&2
    echo "vesk: building Vesk.exe failed" >&2
    exit 1
fi

source scripts/wine-lib.sh
[ -n "${HOME:-}" ] || HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
vesk_wine_env "${XDG_DATA_HOME:-$HOME/.local/share}/vesk/wineprefix"
vesk_prefix_prepare || exit 1

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# In the background, so that a signal's trap runs at once: Wine does not end a
# windowed program on Ctrl+C, so the trap ends it, and everything else running
# in the prefix, itself.
wine build/windows/bin/Vesk.exe </dev/null 2>"$errors" &
wine_pid=$!
stop() {
    trap - INT TERM HUP
    wineserver -k 2>/dev/null || true
    wait "$wine_pid" 2>/dev/null || true
    exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
status=0
wait "$wine_pid" || status=$?
trap - INT TERM HUP
# Wait for the prefix's wineserver to end, so that nothing is left running.
wineserver -w 2>/dev/null || true
if [ $status -ne 0 ]; then
    cause=$(tr -d '\r' <"$errors" | grep -v '^[[:space:]]*$' | tail -n 1)
    echo "vesk: Wine could not run Vesk.exe (exit status $status)${cause:+: $cause}" >&2
    exit 1
fi
