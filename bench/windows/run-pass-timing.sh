#!/usr/bin/env bash
# Times whole passes of the cross-built core under Wine beside the native
# build's, from the same source (bench/pass_timing.cpp), on one core: builds
# both in folders of their own (so that a test run in build/ is not
# disturbed), starts a warm wineserver for that build's prefix, then runs the
# two in turn, round after round, and prints each run's figures and the
# ratio of the medians. Stops the wineserver however it ends. Not a test.
#
#   bench/windows/run-pass-timing.sh [ROUNDS [CPU]]     (default 6 rounds, core 2)
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
rounds=${1:-6}
cpu=${2:-2}
case $rounds in '' | *[!0-9]* | 0) echo "run-pass-timing.sh: ROUNDS must be a whole number above 0, not '$rounds'" >&2; exit 2 ;; esac
case $cpu in '' | *[!0-9]*) echo "run-pass-timing.sh: CPU must be a core number, not '$cpu'" >&2; exit 2 ;; esac
native=$root/build/pass-timing-native
windows=$root/build/pass-timing-windows

scripts/setup-deps.sh test

cmake --preset native -B "$native" -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$native" --target vesk_pass_timing >/dev/null
cmake --preset windows -B "$windows" -DVESK_BUILD_TESTS=OFF >/dev/null
cmake --build "$windows" --target vesk_pass_timing >/dev/null

source scripts/wine-lib.sh
# The build folder's prefix; a console program, so no display.
vesk_session_start "$windows" none

median() { sed -n 's/.*median \([0-9.]*\).*/\1/p'; }
nat=() win=()
for ((r = 1; r <= rounds; r++)); do
    a=$(taskset -c "$cpu" "$native/bench/vesk_pass_timing" 10 20)
    b=$(taskset -c "$cpu" timeout 600 wine "$windows/bin/vesk_pass_timing.exe" 10 20 </dev/null | tr -d '\r')
    echo "round $r  native: $a"
    echo "round $r  wine:   $b"
    nat+=("$(median <<<"$a")") win+=("$(median <<<"$b")")
done
python3 - "${nat[*]}" "${win[*]}" <<'PY'
import statistics, sys
nat = [float(x) for x in sys.argv[1].split()]
win = [float(x) for x in sys.argv[2].split()]
ratios = sorted(n / w for n, w in zip(nat, win))
print(f"native median of medians {statistics.median(nat):.3f} ms, wine {statistics.median(win):.3f} ms;"
      f" native/wine pass rate {statistics.median(ratios):.3f} (rounds {min(ratios):.3f}..{max(ratios):.3f})")
PY
