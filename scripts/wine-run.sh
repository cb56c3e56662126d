#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with the environment
# every Vesk run has (vesk_wine_env in wine-lib.sh, the one place it is
# written). CTest starts the Windows build's programs through it.
#
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#
# VESK_WINE_LOCALE, when set, replaces the Japanese locale (and with it the
# ANSI code page Wine gives the program).
#
# A program that fails says why, even one that never reached its main: Wine's
# error messages stay on, and a status other than 0 is named on stderr.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/wine-lib.sh"
vesk_wine_env "$1"
shift
[ -n "${VESK_WINE_LOCALE:-}" ] && export LC_ALL=$VESK_WINE_LOCALE
# With -all alone, a DLL that cannot be found or fails to start ends the
# program before main with status 53 or 66 and not a word: a test then
# "fails" with no output. Wine's error channel says which DLL and why; it is
# silent in a passing run.
export WINEDEBUG=$WINEDEBUG,err+all

# What a status means when the program did not say it: Wine passes on the low
# byte of the Windows status, or the shell 128 + a signal's number.
vesk_status_meaning() {
    case $1 in
    3) echo "abort()" ;;
    5) echo "0xC0000005, an access violation" ;;
    23) echo "0xC0000017, out of memory" ;;
    53) echo "0xC0000135, the program or a DLL it imports could not be loaded" ;;
    66) echo "0xC0000142, a DLL's initialisation failed" ;;
    *) if [ "$1" -gt 128 ] && [ "$1" -lt 160 ]; then echo "killed by SIG$(kill -l "$1")"; fi ;;
    esac
}

status=0
wine "$@" || status=$?
if [ "$status" -ne 0 ]; then
    meaning=$(vesk_status_meaning "$status")
    echo "wine-run: ${1##*/} ended with status $status${meaning:+ ($meaning)}" >&2
fi
exit "$status"
