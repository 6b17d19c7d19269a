#!/usr/bin/env bash
# Cross-builds the Windows programs and test suites with mingw-w64 and runs
# the suites under wine. BUILD_DIR_WIN chooses the build folder (build-win).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine wine64)
[[ -d /usr/src/googletest ]] || need+=(googletest)
if ((${#need[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${need[@]}"
fi

build=${BUILD_DIR_WIN:-build-win}
mkdir -p "$build"
build=$(cd "$build" && pwd)
# The run's own wine prefix, inside the build folder.
export WINEPREFIX="$build/wineprefix" WINEDEBUG=-all
unset DISPLAY

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQUILVANE_WITH_QT=OFF -DQUILVANE_BUILD_BENCH=OFF
cmake --build "$build" -j2

# One wine server for the whole run: each test then starts in a fraction of
# a second instead of booting wine afresh.
mkdir -p "$WINEPREFIX"
wineserver -p
wineboot -i >/dev/null 2>&1
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
