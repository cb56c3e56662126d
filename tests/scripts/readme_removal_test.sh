#!/usr/bin/env bash
# The README's "remove everything" recipe, taken from the README as a reader
# copies it, run for real: in a scratch folder holding a clone's place
# (vesk/build/e2e/wineprefix, given relative as the recipe gives it) and a
# scratch HOME's prefix, each with a running wineserver, and a TMPDIR of its
# own for the servers' folders, so that nothing outside the scratch folder is
# touched. Every server must be ended and every folder gone.
# Usage: tests/scripts/readme_removal_test.sh   (exit 0 when it passed)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
command -v wineserver >/dev/null || { echo "FAIL: no wineserver (scripts/setup-deps.sh installs Wine)" >&2; exit 1; }

work=$(mktemp -d)
servers=()
cleanup() {
    local pid
    for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
    rm -rf "$work"
}
trap cleanup EXIT

recipe=$(sed -n '/^To remove everything/,/^```$/p' "$root/README.md" | sed -n '/^```sh$/,/^```$/p' | sed '1d;$d')
[ -n "$recipe" ] || { echo "FAIL: no recipe after 'To remove everything' in README.md" >&2; exit 1; }

export HOME=$work/home TMPDIR=$work/tmp WINEDEBUG=-all
mkdir -p "$HOME/.local/share/vesk/wineprefix" "$work/vesk/build/e2e/wineprefix" "$TMPDIR"
for p in "$HOME/.local/share/vesk/wineprefix" "$work/vesk/build/e2e/wineprefix"; do
    WINEPREFIX=$p timeout 20 wineserver -p </dev/null >/dev/null 2>&1 || { echo "FAIL: wineserver -p for $p" >&2; exit 1; }
done
# A server works in its own folder: found by that, not by name.
for cwd in /proc/[0-9]*/cwd; do
    case $(readlink "$cwd" 2>/dev/null) in
        "$TMPDIR"/wine-*/server-*) pid=${cwd#/proc/}; servers+=("${pid%/cwd}") ;;
    esac
done
[ ${#servers[@]} -eq 2 ] || { echo "FAIL: ${#servers[@]} wineservers started, not 2" >&2; exit 1; }

output=$(cd "$work" && bash -c "$recipe" 2>&1 </dev/null)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
for pid in "${servers[@]}"; do
    for _ in $(seq 50); do [ -e "/proc/$pid/cwd" ] && [ -n "$(readlink "/proc/$pid/cwd" 2>/dev/null)" ] || break; sleep 0.1; done
    [ -n "$(readlink "/proc/$pid/cwd" 2>/dev/null)" ] && fail "the wineserver $pid still runs 5 s after the recipe (it said: $output)"
done
left=$(cd "$work" && find . -mindepth 1 -maxdepth 1 ! -path ./home ! -path ./tmp)
[ -z "$left" ] || fail "the recipe left: $left"
[ -z "$(ls -A "$TMPDIR")" ] || fail "the recipe left in TMPDIR: $(ls -A "$TMPDIR")"
[ -z "$(ls -A "$HOME/.local/share")" ] || fail "the recipe left in ~/.local/share: $(ls -A "$HOME/.local/share")"
[ $failures -eq 0 ] && echo "README's removal recipe: every server ended, nothing left"
[ $failures -eq 0 ]
