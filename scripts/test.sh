#!/usr/bin/env bash
# Builds everything and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)"

# The desktop under Xvfb with a real tray host (a few seconds).
bash tests/smoke/desktop_smoke.sh "$build"

ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
