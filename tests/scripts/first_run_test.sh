#!/usr/bin/env bash
# What a first run says and does where it cannot go on: scripts/setup-deps.sh
# where sudo cannot be used (no sudo rights, no terminal to ask for the
# password on, no sudo at all) or can; run.sh on a display that does not
# answer, with a prefix it cannot make or that another run uses, while a test
# run holds build/windows, when Wine ends the program saying nothing, and on
# Ctrl+C while it prepares the prefix (run.sh in a copy of the clone, with a built Vesk.exe faked). The
# system's commands that would install, ask, build or start Wine (dpkg-query,
# locale, id, sudo, apt-get, cmake, wine...) are replaced by stubs on PATH, so
# that nothing is installed, built or started, whatever the scripts do.
# Usage: tests/scripts/first_run_test.sh   (exit 0 when every case passed)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
stubs=$work/bin
mkdir -p "$stubs"

# Installed: every package but those in $MISSING; the Japanese locale unless $NO_JA.
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
for p in $MISSING; do [ "$p" = "$3" ] && exit 1; done
printf 'install ok installed'
STUB
cat >"$stubs/locale" <<'STUB'
#!/bin/sh
echo C.utf8; [ -n "${NO_JA:-}" ] || echo ja_JP.utf8
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/sh
echo "${STUB_UID:-1000}"
STUB
# SUDO=nopasswd runs the command; otherwise sudo answers as for a user
# without sudo rights.
cat >"$stubs/sudo" <<'STUB'
#!/bin/sh
echo "sudo $*" >>"$CALLS"
[ "${SUDO:-}" = nopasswd ] || { echo "bob is not in the sudoers file." >&2; exit 1; }
[ "$1" = -n ] && shift
exec "$@"
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
echo "apt-get $*" >>"$CALLS"
STUB
# cmake succeeds; wine ends with $WINE_STATUS (1 unless given), saying nothing.
printf '#!/bin/sh\necho "cmake $*" >>"$CALLS"\n' >"$stubs/cmake"
printf '#!/bin/sh\necho "wine $*" >>"$CALLS"\nexit ${WINE_STATUS:-1}\n' >"$stubs/wine"
# The display answers (xdpyinfo), wineboot takes its time and ends when the
# prefix's server is ended (wineserver -k), as Wine's do.
printf '#!/bin/sh\nexit 0\n' >"$stubs/xdpyinfo"
cat >"$stubs/wineboot" <<'STUB'
#!/bin/sh
echo "wineboot $*" >>"$CALLS"
sleep 30 & echo $! >"$CALLS.wineboot"
wait
STUB
cat >"$stubs/wineserver" <<'STUB'
#!/bin/sh
echo "wineserver $*" >>"$CALLS"
[ "$1" = -k ] && [ -f "$CALLS.wineboot" ] && kill "$(cat "$CALLS.wineboot")" 2>/dev/null
exit 0
STUB
# The system's commands but sudo, and the stubs that say what is installed.
mkdir "$work/nosudo"
ln -s /usr/bin/* "$work/nosudo/"
rm -f "$work/nosudo/sudo"
for tool in dpkg-query locale id; do ln -sf "$stubs/$tool" "$work/nosudo/$tool"; done
chmod +x "$stubs"/*

# A copy of the clone's scripts with a configured build and a Vesk.exe, and
# a display that answers: something listening on a TCP port 6000 + N.
clone=$work/clone
mkdir -p "$clone/build/windows/bin"
cp -r "$root/run.sh" "$root/scripts" "$clone/"
: >"$clone/build/windows/build.ninja"
: >"$clone/build/windows/bin/Vesk.exe"
python3 -c '
import socket, sys, os
s = socket.socket()
for n in range(917, 1017):
    try:
        s.bind(("127.0.0.1", 6000 + n))
        break
    except OSError:
        pass
s.listen(50)
print(n, flush=True)
os.close(1)
while True:
    s.accept()
' >"$work/listening" &
listener=$!
trap 'kill $listener 2>/dev/null; rm -rf "$work"' EXIT
for i in $(seq 50); do [ -s "$work/listening" ] && break; sleep 0.1; done
live_display=127.0.0.1:$(cat "$work/listening")
ready_prefix() {  # a prefix prepared with the current settings
    mkdir -p "$work/data/vesk/wineprefix"
    (source "$root/scripts/wine-lib.sh"; printf '%s' "$VESK_REGISTRY_TEXT" | cksum | cut -d' ' -f1) \
        >"$work/data/vesk/wineprefix/.vesk-ready"
    : >"$work/data/vesk/wineprefix/system.reg"
}

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME EXPECTED-STATUS COMMAND...: runs with the stubs, no terminal; sets $out and $calls.
run() {
    local name=$1 want=$2 status
    shift 2
    export CALLS=$work/calls
    : >"$CALLS"
    out=$(cd "${RUN_IN:-$root}" && PATH=$stubs:$PATH HOME=$work XDG_DATA_HOME=$work/data LC_ALL=C \
          timeout 60 "$@" 2>&1 </dev/null)
    status=$?
    calls=$(cat "$CALLS")
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want; output: $out"
}
expect_line() {  # NAME LINE: the output holds this line exactly
    grep -qxF -- "$2" <<<"$out" || fail "$1: no line '$2' in: $out"
}

# Where the install cannot be done, one command that does all of it.
run "without sudo rights" 1 env MISSING="wine x11-utils" scripts/setup-deps.sh run
expect_line "without sudo rights" "  sudo sh -c \"apt-get update && apt-get install -y wine x11-utils\""
grep -q "apt-get" <<<"$calls" && fail "without sudo rights: apt-get was run: $calls"
grep -q "locale" <<<"$out" && fail "without sudo rights: a locale command though the locale is there: $out"

run "without sudo rights, the locale missing too" 1 env MISSING=wine NO_JA=1 scripts/setup-deps.sh run
expect_line "without sudo rights, the locale missing too" \
    "  sudo sh -c \"apt-get update && apt-get install -y wine && echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen && locale-gen\""
[ "$(grep -c '^  ' <<<"$out")" -eq 1 ] || fail "without sudo rights, the locale missing too: not one command: $out"

# No sudo on PATH at all (bash and the system's tools kept by full path).
run "no sudo at all" 1 env PATH="$work/nosudo" MISSING=wine NO_JA=1 scripts/setup-deps.sh run
expect_line "no sudo at all" \
    "  su -c \"apt-get update && apt-get install -y wine && echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen && locale-gen\""

run "sudo without a password" 0 env MISSING=wine SUDO=nopasswd scripts/setup-deps.sh run
grep -qx "apt-get install -y wine" <<<"$calls" || fail "sudo without a password: no apt-get install: $calls"

run "as root" 0 env MISSING=wine STUB_UID=0 scripts/setup-deps.sh test
grep -q "^sudo" <<<"$calls" && fail "as root: sudo was used: $calls"
grep -qx "apt-get install -y wine" <<<"$calls" || fail "as root: no apt-get install: $calls"

run "nothing missing" 0 scripts/setup-deps.sh test
[ -z "$calls" ] || fail "nothing missing: called $calls"

# A display number with no server: no socket and no lock for it. Found
# before the install (packages are missing and sudo would work), with what
# is there before it.
n=917
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
run "run.sh on a display that does not answer" 1 env DISPLAY=:$n MISSING="wine x11-utils" SUDO=nopasswd ./run.sh
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "run.sh on a display that does not answer: not one line: $out"
grep -q "^vesk: the display :$n does not answer" <<<"$out" ||
    fail "run.sh on a display that does not answer: $out"
[ -z "$calls" ] || fail "run.sh on a display that does not answer went on: $calls"

# A prefix that cannot be made: one line, in the user's language, before anything else.
mkdir -p "$work/data/vesk" && : >"$work/data/vesk/wineprefix"
RUN_IN=$clone run "run.sh, the prefix a file" 1 env DISPLAY=$live_display ./run.sh
[ "$out" = "vesk: cannot make the Wine prefix $work/data/vesk/wineprefix: cannot create directory '$work/data/vesk/wineprefix': File exists" ] ||
    fail "run.sh, the prefix a file: $out"
[ -z "$calls" ] || fail "run.sh, the prefix a file went on: $calls"
rm -f "$work/data/vesk/wineprefix"

# Wine ends the program with a failing status and says nothing.
ready_prefix
RUN_IN=$clone run "run.sh, Vesk.exe ends silently" 1 env DISPLAY=$live_display WINE_STATUS=5 ./run.sh
[ "$out" = "vesk: Wine could not run Vesk.exe (exit status 5)" ] || fail "run.sh, Vesk.exe ends silently: $out"
grep -qx "wineserver -k" <<<"$calls" || fail "run.sh, Vesk.exe ends silently: the server was not ended: $calls"
grep -q "wineserver -w" <<<"$calls" && fail "run.sh, Vesk.exe ends silently: waited for the server: $calls"

# A test run holds build/windows: run.sh says at once that it waits, and
# goes on when the lock is free.
exec 8>"$clone/build/windows.lock"
flock 8
: >"$CALLS"
(cd "$clone" && PATH=$stubs:$PATH HOME=$work XDG_DATA_HOME=$work/data DISPLAY=$live_display WINE_STATUS=0 \
    LC_ALL=C exec timeout 60 ./run.sh </dev/null >"$work/waiting" 2>&1 8>&-) &
waiting=$!
for i in $(seq 100); do grep -q "waiting for another run" "$work/waiting" && break; sleep 0.1; done
grep -qx "vesk: waiting for another run that uses build/windows" "$work/waiting" ||
    fail "run.sh while build/windows is locked: no notice within 10 s: $(cat "$work/waiting")"
grep -q "cmake --build" "$CALLS" && fail "run.sh while build/windows is locked: built without the lock: $(cat "$CALLS")"
exec 8>&-
wait "$waiting" || fail "run.sh while build/windows was locked: exit status $?: $(cat "$work/waiting")"
grep -q "cmake --build" "$CALLS" || fail "run.sh after build/windows was freed: did not build: $(cat "$CALLS")"

# A second run on a prefix in use is refused before it starts anything.
exec 8>"$work/data/vesk/wineprefix.lock"
flock 8
RUN_IN=$clone run "run.sh, a second run" 1 env DISPLAY=$live_display WINE_STATUS=0 ./run.sh
exec 8>&-
grep -qx "vesk: Vesk already runs from the Wine prefix $work/data/vesk/wineprefix (in another terminal); close that window first" <<<"$out" ||
    fail "run.sh, a second run: $out"
grep -q "wine" <<<"$calls" && fail "run.sh, a second run started Wine: $calls"

# Ctrl+C, to run.sh's process group as a terminal sends it, while wineboot
# makes the prefix: run.sh ends it and stops within seconds, not when it ends.
# (A command this script starts in the background would begin with SIGINT
# ignored, which a shell cannot trap: perl restores it, as a terminal has it.)
rm -rf "$work/data/vesk"
: >"$CALLS"
(cd "$clone" && PATH=$stubs:$PATH HOME=$work XDG_DATA_HOME=$work/data DISPLAY=$live_display WINE_STATUS=0 \
    exec setsid perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV or die' ./run.sh </dev/null >"$work/interrupted" 2>&1) &
interrupted=$!
for i in $(seq 100); do grep -q wineboot "$CALLS" && break; sleep 0.1; done
sleep 0.3
kill -INT -- -"$interrupted" 2>/dev/null
status=
for i in $(seq 50); do kill -0 "$interrupted" 2>/dev/null || { wait "$interrupted"; status=$?; break; }; sleep 0.1; done
if [ -z "$status" ]; then
    fail "run.sh, Ctrl+C while preparing: still running 5 s after the signal"
    kill -KILL -- -"$interrupted" 2>/dev/null
else
    [ "$status" -eq 130 ] || fail "run.sh, Ctrl+C while preparing: exit status $status"
    grep -qx "wineserver -k" "$CALLS" || fail "run.sh, Ctrl+C while preparing: the server was not ended: $(cat "$CALLS")"
fi
grep -q "Vesk.exe" "$CALLS" && fail "run.sh, Ctrl+C while preparing: went on to start Vesk.exe"

run "run.sh without DISPLAY" 1 env -u DISPLAY ./run.sh
grep -q "^vesk: no display" <<<"$out" || fail "run.sh without DISPLAY: $out"

[ $failures -eq 0 ] && echo "first-run scripts: all cases passed"
[ $failures -eq 0 ]
