#!/usr/bin/env bash
# End-to-end tests of the real Vesk.exe, used as a person uses it: started
# under Wine on a virtual display of its own (Xvfb on a free display number,
# openbox), driven with real clicks and keys, judged by its title and by
# screenshots compared with vesk-render's pictures. Stops everything however
# it ends and exits non-zero if any test failed or any Wine process is left.
#
#   scripts/test-e2e.sh                    the whole suite
#   scripts/test-e2e.sh Storm About        only tests whose names contain these
#   VESK_STORM_SECONDS=600 scripts/test-e2e.sh Storm   a ten-minute soak
#   VESK_E2E_DOCS=docs scripts/test-e2e.sh  also copy the README's screenshots to docs/
#
# Failing picture comparisons leave the shown picture, the expected one and
# their difference in build/e2e-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

scripts/setup-deps.sh test

source scripts/wine-lib.sh
# One run at a time uses build/windows (vesk_script_build_locked says why).
vesk_script_build_locked test-e2e "$0" "$@"

cmake --preset windows >/dev/null
# wctl reads window geometry, focus and font output from inside Wine.
cmake --build --preset windows --target Vesk wctl
cmake --preset native >/dev/null
cmake --build --preset native --target vesk-render

work=$root/build/e2e
artifacts=$root/build/e2e-artifacts
mkdir -p "$work"
# Reference pictures belong to this build of vesk-render.
rm -rf "$artifacts" "$work/references"
mkdir -p "$artifacts"

vesk_session_start "$work"

export VESK_EXE=$root/build/windows/bin/Vesk.exe
export VESK_WCTL=$root/build/windows/bin/wctl.exe
export VESK_RENDER=$root/build/native/tools/vesk-render
export VESK_E2E_ARTIFACTS=$artifacts
export VESK_E2E_WORK=$work/references
# The suite's modules are imported from the source tree: leave no bytecode there.
export PYTHONDONTWRITEBYTECODE=1
[ -n "${VESK_E2E_DOCS:-}" ] && VESK_E2E_DOCS=$(cd "$VESK_E2E_DOCS" && pwd) && export VESK_E2E_DOCS

status=0
python3 tests/e2e/run.py "$@" </dev/null || status=$?

# Nothing of the suite may outlive it: stop the server, then look for any
# process still running in this prefix.
vesk_stop_all
left=$(python3 -c 'import sys; sys.path.insert(0, "tests/e2e"); import harness
print(" ".join("%d(%s)" % (p, harness.process_name(p)) for p in harness.wine_processes()))')
if [ -n "$left" ]; then
    echo "test-e2e: Wine processes left running: $left" >&2
    status=1
fi
exit $status
