#!/usr/bin/env bash
# Measures after how many passes the exact mode's sequence repeats: builds the
# native tree and renders from program start until the generator's state at
# the start of a pass comes back (~16 minutes on one core).
# Usage: scripts/measure-period.sh [max passes]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset native >/dev/null
cmake --build --preset native --target generator_period >/dev/null
exec build/native/bench/generator_period "$@"
