# Shell functions for running Vesk.exe and its tests under Wine: a Wine prefix
# made without prompts, a persistent wineserver, and a virtual X display with a
# window manager; and the lock that keeps builds of build/windows from a run
# that uses it. Source it; every function returns non-zero on failure.
#
#   vesk_wine_env PREFIX         export the Wine environment for PREFIX
#   vesk_prefix_prepare          make the exported prefix once (then reuse it,
#                                updating its settings when they change)
#   vesk_display_start WORKDIR [WxH]
#                                start Xvfb on a free display (1280x1024 unless
#                                given), and openbox; exports DISPLAY
#   vesk_wineserver_start        a persistent, warmed-up wineserver for the prefix
#   vesk_session_start WORK [WxH | none]
#                                all three for a script's own Wine programs
#   vesk_stop_all                stop whatever of the above this shell started
#   vesk_build_locked NAME CMD...
#                                run CMD holding the lock of build/windows
#   vesk_script_build_locked NAME "$0" "$@"
#                                run the rest of the calling script holding it
#
# Scripts call vesk_stop_all from an EXIT trap, so that nothing is left running
# however they end.

VESK_XVFB_PID=
VESK_WM_PID=
VESK_SERVER_STARTED=

vesk_log() { echo "vesk: $*" >&2; }

vesk_wine_env() {
    export WINEPREFIX=$1
    export WINEDEBUG=-all
    # No Mono or Gecko installer prompt, and no debugger: a crash ends the
    # program with a failing status instead of a backtrace window. No menu
    # builder either: it would make menu entries, MIME types and their
    # folders under ~/.config and ~/.local/share for the prefix's programs.
    export WINEDLLOVERRIDES=mscoree,mshtml,winedbg.exe,winemenubuilder.exe=d
    # Wine takes the code page from the locale: 932 for the program's texts.
    export LC_ALL=ja_JP.UTF-8
    if [ -z "${HOME:-}" ]; then
        HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
        export HOME
    fi
}

# The registry settings of every prefix, as UTF-16LE with a byte-order mark:
# regedit reads a UTF-8 file in the ANSI code page, and one with a BOM not at all.
#
# The dialog font's two names go to the IPA fonts. Wine's menu, caption and
# message fonts ask for "MS Shell Dlg" in the character set of the code page
# the prefix was made under (Japanese); under another locale that name means
# Tahoma, which Debian's Wine does not load, and the font that then matches
# the Japanese character set, Droid Sans Fallback where it is installed, has
# no Latin letters: the system menu showed boxes. Tahoma is therefore IPA
# Gothic, the font those texts get under the Japanese locale anyway.
#
# The menu builder is off in the prefix itself too, not only in the scripts'
# environment: a plain "wine Vesk.exe" in the prefix would otherwise make the
# desktop's menu folders under ~/.config and ~/.local/share. An empty override
# disables the program.
VESK_REGISTRY_TEXT='Windows Registry Editor Version 5.00

[HKEY_CURRENT_USER\Software\Wine\DllOverrides]
"winemenubuilder.exe"=""

[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]
"ＭＳ Ｐゴシック"="IPAPGothic"
"ＭＳ ゴシック"="IPAGothic"

[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]
"Tahoma"="IPAGothic"

[HKEY_CURRENT_USER\Software\Wine\WineDbg]
"ShowCrashDialog"=dword:00000000
'

vesk_write_registry_file() {
    { printf '\xff\xfe'; printf '%s' "$VESK_REGISTRY_TEXT" | sed 's/$/\r/' | iconv -f utf-8 -t utf-16le; } >"$1"
}

# Runs a command in the background and waits for it, so that a signal the
# calling shell traps is handled at once rather than when the command ends
# (timeout(1) puts its command in a process group of its own, which the
# terminal's Ctrl+C does not reach).
vesk_waited() {
    "$@" &
    wait $!
}

# Makes the prefix once, and brings its settings up to date when they have
# changed since (the stamp holds a checksum of them).
vesk_prefix_prepare() {
    local prefix=$WINEPREFIX stamp=$WINEPREFIX/.vesk-ready settings
    settings=$(printf '%s' "$VESK_REGISTRY_TEXT" | cksum | cut -d' ' -f1)
    [ "$(cat "$stamp" 2>/dev/null)" = "$settings" ] && return 0
    if [ ! -f "$prefix/system.reg" ]; then
        mkdir -p "$prefix" || return 1
        vesk_log "preparing the Wine prefix $prefix (about 700 MB, 10 to 30 s)"
        vesk_waited timeout 300 wineboot -i </dev/null >/dev/null 2>&1 || { vesk_log "wineboot failed"; return 1; }
    else
        vesk_log "updating the settings of the Wine prefix $prefix"
    fi
    local reg=$prefix/vesk-setup.reg
    vesk_write_registry_file "$reg"
    vesk_waited timeout 120 wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" </dev/null >/dev/null 2>&1
    # regedit says nothing when it imports nothing: check one value.
    if ! vesk_waited timeout 60 wine reg query 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
            /v 'ＭＳ Ｐゴシック' </dev/null >/dev/null 2>&1; then
        vesk_log "the font substitution did not reach the registry of $prefix"
        return 1
    fi
    if ! vesk_waited timeout 60 wine reg query 'HKCU\Software\Wine\DllOverrides' /v winemenubuilder.exe \
            </dev/null >/dev/null 2>&1; then
        vesk_log "the menu builder's override did not reach the registry of $prefix"
        return 1
    fi
    # Debian's Wine does not load its own fonts; without Marlett the caption
    # buttons show as letters.
    cp /usr/share/wine/fonts/marlett.ttf "$prefix/drive_c/windows/Fonts/" || return 1
    printf '%s\n' "$settings" >"$stamp"
}

vesk_display_start() {
    local work=$1 screen=${2:-1280x1024} fdfile display
    mkdir -p "$work" || return 1
    fdfile=$work/display-number
    : >"$fdfile"
    # -displayfd: the server takes the first free display number and writes
    # it once it accepts connections.
    Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$fdfile" </dev/null >"$work/xvfb.log" 2>&1 &
    VESK_XVFB_PID=$!
    local i
    for i in $(seq 100); do
        display=$(tr -dc 0-9 <"$fdfile")
        [ -n "$display" ] && break
        kill -0 "$VESK_XVFB_PID" 2>/dev/null || break
        sleep 0.1
    done
    if [ -z "$display" ]; then
        vesk_log "Xvfb did not start (see $work/xvfb.log)"
        return 1
    fi
    export DISPLAY=:$display

    # openbox's default configuration takes Alt+Space for its own window menu;
    # unbound, the key opens the program's system menu.
    sed '/<keybind key="A-space">/,/<\/keybind>/d' /etc/xdg/openbox/rc.xml >"$work/openbox-rc.xml"
    # Its own log goes to XDG_CACHE_HOME: under WORK, not the user's ~/.cache.
    XDG_CACHE_HOME=$work openbox --sm-disable --config-file "$work/openbox-rc.xml" </dev/null >"$work/openbox.log" 2>&1 &
    VESK_WM_PID=$!
    for i in $(seq 100); do
        xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && return 0
        kill -0 "$VESK_WM_PID" 2>/dev/null || break
        sleep 0.1
    done
    vesk_log "openbox did not start (see $work/openbox.log)"
    return 1
}

vesk_wineserver_start() {
    # A wineserver keeps the output of the process that started it, and Wine's
    # system processes inherit the first program's: start both with none, so
    # that no pipe of ctest's is held open.
    wineserver -k </dev/null >/dev/null 2>&1 || true
    wineserver -p </dev/null >/dev/null 2>&1 || { vesk_log "wineserver did not start"; return 1; }
    VESK_SERVER_STARTED=1
    # With DISPLAY set, so that the screen size is the X server's.
    timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1
}

# A session of a script's own for its Wine programs: the prefix and a virtual
# display (of vesk_display_start's size unless given; none for programs
# without a window) under WORK, and a warm wineserver, all stopped however the
# script ends (the traps are the calling shell's). A build folder's prefix is
# the one its toolchain's emulator line names: WORK is then the build folder.
vesk_session_start() {
    local work=$1 screen=${2:-}
    vesk_wine_env "$work/wineprefix"
    trap vesk_stop_all EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    vesk_prefix_prepare || return 1
    if [ "$screen" != none ]; then
        vesk_display_start "$work/display" ${screen:+"$screen"} || return 1
    fi
    vesk_wineserver_start
}

vesk_stop_all() {
    if [ -n "$VESK_SERVER_STARTED" ]; then
        # Ends this prefix's server and every Wine process in it, nothing else.
        timeout 30 wineserver -k </dev/null >/dev/null 2>&1 || true
        timeout 30 wineserver -w </dev/null >/dev/null 2>&1 || true
        VESK_SERVER_STARTED=
    fi
    local pid
    for pid in $VESK_WM_PID $VESK_XVFB_PID; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
    VESK_WM_PID=
    VESK_XVFB_PID=
    return 0
}

# One run at a time uses build/windows: a build beside a test run rewrites
# Vesk.exe and the tests while they are read (the resource tests then fail at
# once). flock(1) alone holds the lock and closes it for the command it runs,
# so that nothing the command leaves running (a wineserver) keeps it. NAME
# begins the line that says a run waits for another. Relative to the caller's
# folder, which is the checkout's root.
VESK_BUILD_LOCK=build/windows.lock

vesk_build_lock_notice() {
    mkdir -p "${VESK_BUILD_LOCK%/*}" || return 1
    flock -n "$VESK_BUILD_LOCK" true || echo "$1: waiting for another run that uses build/windows" >&2
}

vesk_build_locked() {
    local name=$1
    shift
    vesk_build_lock_notice "$name" || return 1
    flock -o "$VESK_BUILD_LOCK" "$@"
}

# Re-executes the calling script (its "$0" "$@") under the lock, once: the
# lock's holder sets VESK_BUILD_LOCKED, so that the scripts it runs, and the
# re-executed script itself, go on without waiting for it.
vesk_script_build_locked() {
    [ "${VESK_BUILD_LOCKED:-}" = 1 ] && return 0
    local name=$1
    shift
    vesk_build_lock_notice "$name" || return 1
    VESK_BUILD_LOCKED=1 exec flock -o "$VESK_BUILD_LOCK" "$@"
}
