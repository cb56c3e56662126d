#!/usr/bin/env bash
# Makes Vesk's two packages in build/packages/, with CPack:
#   Vesk-VERSION-win64.zip          Vesk.exe (static), README.txt, japanese-fonts.reg,
#                                   LICENSE.txt
#   vesk-render_VERSION_amd64.deb   /usr/bin/vesk-render, its manual page, the
#                                   README and the licence in /usr/share/doc
# VERSION is the project's (project() in CMakeLists.txt). Builds what is stale
# of the two programs first; packages of other versions are removed.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup-deps.sh run

source scripts/wine-lib.sh
# One run at a time uses build/windows (vesk_script_build_locked says why).
vesk_script_build_locked make-packages "$0" "$@"

out=build/packages
rm -rf "$out"
mkdir -p "$out"

# What the packages hold, not the tests and benchmarks beside it.
cmake --preset native >/dev/null
cmake --build --preset native --target vesk-render vesk-render-man
cpack --preset native >/dev/null

cmake --preset windows >/dev/null
cmake --build --preset windows --target Vesk
cpack --preset windows >/dev/null

# CPack's staging folder.
rm -rf "$out/_CPack_Packages"
echo "make-packages: in $out/:"
ls -l "$out"
