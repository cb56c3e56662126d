#!/usr/bin/env bash
# Compares the picture that the Windows build drew after 16 passes (under
# Wine) with the native vesk-render's picture of 16 passes, pixel by pixel.
# On a difference, both pictures and the difference image stay in OUTDIR.
# Usage: compare_with_native.sh VESK_RENDER WINE_PPM OUTDIR
# Exits 77 (skipped) when there is no native vesk-render to compare with.
set -uo pipefail
render=$1 wine_picture=$2 out=$3

if [ ! -x "$render" ]; then
    echo "skipped: no native vesk-render at $render (build the native preset, or configure with -DVESK_NATIVE_RENDER=...)"
    exit 77
fi
if [ ! -s "$wine_picture" ]; then
    echo "no picture from the Windows build at $wine_picture"
    exit 1
fi
mkdir -p "$out"
"$render" --passes 16 --quiet --output "$out/native-16.png" || { echo "vesk-render failed"; exit 1; }
differing=$(compare -metric AE "$out/native-16.png" "$wine_picture" "$out/difference.png" 2>&1 >/dev/null)
status=$?
if [ "$status" -eq 0 ] && [ "$differing" = 0 ]; then
    echo "the Windows build's picture after 16 passes equals vesk-render's"
    rm -f "$out/difference.png"
    exit 0
fi
cp "$wine_picture" "$out/"
echo "pictures after 16 passes differ in $differing pixels; see $out/native-16.png, $out/$(basename "$wine_picture") and $out/difference.png"
exit 1
