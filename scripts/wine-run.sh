#!/usr/bin/env bash
# Runs a Windows program under Wine in the given prefix, with the environment
# every Vesk run has (vesk_wine_env in wine-lib.sh, the one place it is
# written). CTest starts the Windows build's programs through it.
#
#   scripts/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#
# VESK_WINE_LOCALE, when set, replaces the Japanese locale (and with it the
# ANSI code page Wine gives the program).
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: wine-run.sh PREFIX PROGRAM [ARGUMENTS...]" >&2; exit 2; }
source "$(dirname "${BASH_SOURCE[0]}")/wine-lib.sh"
vesk_wine_env "$1"
shift
[ -n "${VESK_WINE_LOCALE:-}" ] && export LC_ALL=$VESK_WINE_LOCALE
exec wine "$@"
