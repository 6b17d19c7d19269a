#!/usr/bin/env bash
# Builds the monitor and runs it from the build folder, where its settings
# file Quilvane.cfg sits beside the executable.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target quilvane quilvane-query
exec "$build/quilvane" "$@"
