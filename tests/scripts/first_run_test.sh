#!/usr/bin/env bash
# What a first run says and does where it cannot go on: scripts/setup-deps.sh
# where sudo cannot be used (no sudo rights, or no terminal to ask for the
# password on) or can, and run.sh on a display that does not answer. The
# system's commands that would install, ask, build or start Wine (dpkg-query,
# locale, id, sudo, apt-get, cmake, wine...) are replaced by stubs on PATH, so
# that nothing is installed, built or started, whatever the scripts do.
# Usage: tests/scripts/first_run_test.sh   (exit 0 when every case passed)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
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
for tool in cmake wine wineboot wineserver; do
    printf '#!/bin/sh\necho "%s $*" >>"$CALLS"\nexit 1\n' "$tool" >"$stubs/$tool"
done
chmod +x "$stubs"/*

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME EXPECTED-STATUS COMMAND...: runs with the stubs, no terminal; sets $out and $calls.
run() {
    local name=$1 want=$2 status
    shift 2
    export CALLS=$work/calls
    : >"$CALLS"
    out=$(cd "$root" && PATH=$stubs:$PATH HOME=$work XDG_DATA_HOME=$work/data timeout 60 "$@" 2>&1 </dev/null)
    status=$?
    calls=$(cat "$CALLS")
    [ "$status" -eq "$want" ] || fail "$name: exit status $status, expected $want; output: $out"
}
expect_line() {  # NAME LINE: the output holds this line exactly
    grep -qxF -- "$2" <<<"$out" || fail "$1: no line '$2' in: $out"
}

run "without sudo" 1 env MISSING="wine x11-utils" scripts/setup-deps.sh run
expect_line "without sudo" "  sudo apt-get install -y wine x11-utils"
grep -q "apt-get" <<<"$calls" && fail "without sudo: apt-get was run: $calls"
grep -q "locale" <<<"$out" && fail "without sudo: a locale command though the locale is there: $out"

run "without sudo, the locale missing too" 1 env MISSING=wine NO_JA=1 scripts/setup-deps.sh run
expect_line "without sudo, the locale missing too" "  sudo apt-get install -y wine"
expect_line "without sudo, the locale missing too" \
    "  sudo sh -c \"echo 'ja_JP.UTF-8 UTF-8' >>/etc/locale.gen && locale-gen\""

run "sudo without a password" 0 env MISSING=wine SUDO=nopasswd scripts/setup-deps.sh run
grep -qx "apt-get install -y wine" <<<"$calls" || fail "sudo without a password: no apt-get install: $calls"

run "as root" 0 env MISSING=wine STUB_UID=0 scripts/setup-deps.sh test
grep -q "^sudo" <<<"$calls" && fail "as root: sudo was used: $calls"
grep -qx "apt-get install -y wine" <<<"$calls" || fail "as root: no apt-get install: $calls"

run "nothing missing" 0 scripts/setup-deps.sh test
[ -z "$calls" ] || fail "nothing missing: called $calls"

# A display number with no server: no socket and no lock for it.
n=917
while [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ]; do n=$((n + 1)); done
run "run.sh on a display that does not answer" 1 env DISPLAY=:$n ./run.sh
[ "$(wc -l <<<"$out")" -eq 1 ] || fail "run.sh on a display that does not answer: not one line: $out"
grep -q "^vesk: the display :$n does not answer" <<<"$out" ||
    fail "run.sh on a display that does not answer: $out"
[ -z "$calls" ] || fail "run.sh on a display that does not answer went on: $calls"

run "run.sh without DISPLAY" 1 env -u DISPLAY ./run.sh
grep -q "^vesk: no display" <<<"$out" || fail "run.sh without DISPLAY: $out"

[ $failures -eq 0 ] && echo "first-run scripts: all cases passed"
[ $failures -eq 0 ]
