#!/usr/bin/env bash
# scripts/convergence-plot.sh at a few passes, in a copy of the clone (cmake
# a stub, the built vesk-render put where the script looks) with a HOME of
# its own: it says what it does before each long step, writes its picture
# under build/ and leaves the tracked docs/convergence.png alone unless given
# --docs, and leaves nothing of matplotlib's in HOME.
# Usage: tests/scripts/convergence_plot_test.sh VESK-RENDER   (exit 0 when every case passed)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
render=$(realpath "${1:?usage: convergence_plot_test.sh VESK-RENDER}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

clone=$work/clone
mkdir -p "$clone/scripts" "$clone/docs" "$clone/build/native/tools" "$work/bin" "$work/home"
cp "$root/scripts/convergence-plot.sh" "$root/scripts/plot_convergence.py" "$root/scripts/report_of_averages.py" \
    "$clone/scripts/"
ln -s "$render" "$clone/build/native/tools/vesk-render"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/cmake"
chmod +x "$work/bin/cmake"
echo "the tracked picture" >"$clone/docs/convergence.png"

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
plot() {  # ARGS...: the script at a few passes; sets $out
    out=$(cd "$clone" && env -u MPLCONFIGDIR -u XDG_CONFIG_HOME -u XDG_CACHE_HOME HOME="$work/home" \
        PATH="$work/bin:$PATH" VESK_REFERENCE_PASSES=16 VESK_EXACT_PASSES=4 VESK_PARALLEL_PASSES=16 \
        VESK_LIGHT_PASSES=4 timeout 300 scripts/convergence-plot.sh "$@" 2>&1 </dev/null)
}

plot || fail "convergence-plot.sh exited with $?: $out"
png=$clone/build/convergence/convergence.png
[ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] ||
    fail "no PNG at build/convergence/convergence.png: $out"
[ "$(cat "$clone/docs/convergence.png")" = "the tracked picture" ] || fail "docs/convergence.png was overwritten"
# A line before the reference, each curve and the plot, as each begins.
for step in "the reference:" "the exact mode's curve:" "the path estimator's curve:" \
            "the light estimator's curve:" "plotting" "wrote build/convergence/convergence.png"; do
    grep -q "^convergence-plot: $step" <<<"$out" || fail "no progress line 'convergence-plot: $step' in: $out"
done
left=$(cd "$work/home" && find . -mindepth 1)
[ -z "$left" ] || fail "left in HOME: $left"

plot --docs || fail "convergence-plot.sh --docs exited with $?: $out"
[ "$(head -c 4 "$clone/docs/convergence.png" | od -An -tx1 | tr -d ' ')" = 89504e47 ] ||
    fail "--docs did not write docs/convergence.png: $out"

plot --bogus && fail "convergence-plot.sh --bogus exited 0"
grep -qx "usage: scripts/convergence-plot.sh \[--docs\] \[--exact-averages DIR\]" <<<"$out" ||
    fail "convergence-plot.sh --bogus: $out"

[ $failures -eq 0 ] && echo "convergence plot: all cases passed"
[ $failures -eq 0 ]
