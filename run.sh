#!/usr/bin/env bash
# Starts Vesk on your display, under Wine. The first run installs the packages
# that are missing, builds Vesk.exe (build/windows/bin/Vesk.exe) and prepares
# the program's own Wine prefix in ${XDG_DATA_HOME:-~/.local/share}/vesk/;
# later runs reuse both and rebuild only what changed. Holds the terminal
# until the window closes (Ctrl+C ends the program, or the preparation). One
# run at a time uses the prefix: a second is refused while the first runs.
# Exits 0 after OK, Cancel or closing the window; 1, with one line saying why,
# when the display does not answer, the prefix cannot be made, Vesk already
# runs from it, the build fails, or Wine cannot run the program.
set -euo pipefail
cd "$(dirname "$0")"

no_display_hint="vesk-render draws the picture without one: cmake --preset native && cmake --build --preset native && build/native/tools/vesk-render"
if [ -z "${DISPLAY:-}" ]; then
    echo "vesk: no display to open the window on (DISPLAY is not set); $no_display_hint" >&2
    exit 1
fi

# Wine hides its own complaint about a display it cannot open (WINEDEBUG=-all)
# and the program then ends at once with status 0: ask the display first.
# Before the install, with what every Debian has (perl-base): does anything
# listen where DISPLAY points? After it, xdpyinfo: may this user draw there?
display_listens() {
    local d=${DISPLAY#*:} host=${DISPLAY%%:*}
    d=${d%%.*}
    case $d in '' | *[!0-9]*) return 1 ;; esac
    timeout 10 perl -MSocket -e '
        my ($host, $n) = @ARGV;
        if ($host eq "" || $host eq "unix") {
            socket(S, PF_UNIX, SOCK_STREAM, 0) or exit 1;
            # The abstract socket first, as X clients try it, then the file.
            exit 0 if connect(S, pack_sockaddr_un("\0/tmp/.X11-unix/X$n"));
            socket(S, PF_UNIX, SOCK_STREAM, 0) or exit 1;
            exit(connect(S, pack_sockaddr_un("/tmp/.X11-unix/X$n")) ? 0 : 1);
        }
        my $address = inet_aton($host) or exit 1;
        socket(S, PF_INET, SOCK_STREAM, 0) or exit 1;
        exit(connect(S, pack_sockaddr_in(6000 + $n, $address)) ? 0 : 1);
    ' "$host" "$d" 2>/dev/null
}
dead_display() {
    echo "vesk: the display $DISPLAY does not answer (no X server there, or no permission to use it); $no_display_hint" >&2
    exit 1
}
display_listens || dead_display

# The prefix's folder, checked before the install and in the user's own
# language (Wine's environment sets a Japanese locale).
[ -n "${HOME:-}" ] || HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
prefix=${XDG_DATA_HOME:-$HOME/.local/share}/vesk/wineprefix
if ! why=$(mkdir -p -- "$prefix" 2>&1); then
    echo "vesk: cannot make the Wine prefix $prefix: ${why#mkdir: }" >&2
    exit 1
fi
if [ ! -w "$prefix" ] || [ ! -O "$prefix" ]; then
    echo "vesk: the Wine prefix $prefix is not a folder this user owns and may write (Wine needs both)" >&2
    exit 1
fi
# One run at a time per prefix: Wine's server is the prefix's, shared by
# every program in it, and this script waits for it and ends it. The lock is
# on a file beside the prefix; Wine's programs are started without it, so
# that none of them keeps it once this script is gone.
exec 9>"$prefix.lock"
if ! flock -n 9; then
    echo "vesk: Vesk already runs from the Wine prefix $prefix (in another terminal); close that window first" >&2
    exit 1
fi

scripts/setup-deps.sh run

timeout 10 xdpyinfo >/dev/null 2>&1 || dead_display

source scripts/wine-lib.sh

# Not while a test run uses build/windows; the lock is held for the builds
# alone, not while the program runs.
[ -f build/windows/build.ninja ] || vesk_build_locked vesk cmake --preset windows >/dev/null
if [ ! -f build/windows/bin/Vesk.exe ]; then
    # The first build: show its progress.
    echo "vesk: building Vesk.exe in build/windows (about a minute the first time)" >&2
    vesk_build_locked vesk cmake --build --preset windows --target Vesk >&2 || { echo "vesk: building Vesk.exe failed" >&2; exit 1; }
else
    # A rebuild's output only when it fails; the notice that it waits for
    # another run's lock at once, outside what is kept.
    vesk_build_lock_notice vesk || exit 1
    if ! log=$(flock -o "$VESK_BUILD_LOCK" cmake --build --preset windows --target Vesk 2>&1); then
        echo "$log" >&2
        echo "vesk: building Vesk.exe failed" >&2
        exit 1
    fi
fi

vesk_wine_env "$prefix"

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
# Wine's programs run in the background (vesk_prefix_prepare's too), so that
# a signal's trap runs at once: Wine does not end a windowed program on
# Ctrl+C, nor wineboot, so the trap ends them, and the prefix's server, itself.
# The prefix is this run's alone (the lock above), so that ends nothing else.
stop() {
    trap - INT TERM HUP
    wineserver -k 9>&- 2>/dev/null || true
    [ -n "${wine_pid:-}" ] && wait "$wine_pid" 2>/dev/null
    exit "$1"
}
trap 'stop 130' INT
trap 'stop 143' TERM
trap 'stop 129' HUP
vesk_prefix_prepare 9>&- || exit 1

wine build/windows/bin/Vesk.exe </dev/null 2>"$errors" 9>&- &
wine_pid=$!
status=0
wait "$wine_pid" || status=$?
# The window is gone: end the prefix's server and its system processes now
# rather than wait the seconds they linger, so that nothing is left running
# and the terminal is back at once.
wineserver -k 9>&- 2>/dev/null || true
trap - INT TERM HUP
if [ $status -ne 0 ]; then
    cause=$(tr -d '\r' <"$errors" | sed -n '/[^[:space:]]/h; ${x;p;}')
    echo "vesk: Wine could not run Vesk.exe (exit status $status)${cause:+: $cause}" >&2
    exit 1
fi
