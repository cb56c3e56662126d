#!/usr/bin/env bash
# Makes tests/film/exact_mode_reference.h, the agreement test's stored
# reference of the exact mode's picture: block means of a long run of the path
# estimator, with their variances (mode_agreement_reference.cpp says what is
# in it). From the top of the source tree, after the native build:
#   tests/film/make_exact_mode_reference.sh [PASSES]
# PASSES defaults to 524288 (2^19), about a quarter of an hour on 14 threads.
# Remake it when the scene or the program's estimator changes, as the
# agreement test then fails against it.
set -euo pipefail
cd "$(dirname "$0")/../.."
passes=${1:-524288}
cmake --build build/native --target mode_agreement_reference
out=tests/film/exact_mode_reference.h
tmp=$(mktemp "$out.XXXXXX")
trap 'rm -f "$tmp"' EXIT
build/native/tests/film/mode_agreement_reference "$passes" >"$tmp"
chmod 644 "$tmp"
mv "$tmp" "$out"
trap - EXIT
echo "wrote $out ($passes passes)"
