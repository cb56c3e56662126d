#!/usr/bin/env bash
# Runs every test of Vesk from a clean checkout: installs what is missing,
# builds what is stale, and runs the native unit tests, the same tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, vesk-render under valgrind,
# the Windows-side and end-to-end tests of Vesk.exe under Wine on a virtual
# display of their own, and the two packages, made and taken as a user takes
# them, and vesk-render-slurm on a Slurm cluster of three nodes the test makes
# on this machine. Exits non-zero if any step failed.
set -uo pipefail
cd "$(dirname "$0")"

scripts/setup-deps.sh test || { echo "test.sh: could not install the packages the tests need" >&2; exit 1; }

passed=0
failed=()
step() {
  local name=$1
  shift
  echo
  echo "=== $name"
  local start=$SECONDS
  if "$@"; then
    passed=$((passed + 1))
    echo "=== $name: ok ($((SECONDS - start)) s)"
  else
    failed+=("$name")
    echo "=== $name: FAILED ($((SECONDS - start)) s)"
  fi
}

# Configure, build and test in one workflow preset; the tests on every core.
native() { CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset native; }
sanitizers() { CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset asan; }

memcheck() {
  local out
  out=$(mktemp -d) || return 1
  valgrind --quiet --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    build/native/tools/vesk-render --passes 4 --quiet --output "$out/vesk.png" --average "$out/vesk.pfm"
  local status=$?
  rm -rf "$out"
  return $status
}

step "native unit tests" native
step "unit tests under ASan and UBSan" sanitizers
step "vesk-render under valgrind memcheck" memcheck
# Run as they are: a script that lost its run bit fails its step.
step "Windows-side tests under Wine" scripts/test-windows.sh
step "end-to-end tests of Vesk.exe" scripts/test-e2e.sh
step "the packages, as a user takes them" scripts/test-packages.sh
step "vesk-render-slurm on a three-node Slurm cluster" scripts/test-slurm.sh

echo
[ ${#failed[@]} -gt 0 ] && printf 'failed step: %s\n' "${failed[@]}"
echo "test.sh: $passed passed, ${#failed[@]} failed"
[ ${#failed[@]} -eq 0 ]
