#!/usr/bin/env bash
# Cross-builds the Windows programs and test suites with mingw-w64 and runs
# them under wine: the GUI smoke on an Xvfb display, then the suites.
# BUILD_DIR_WIN chooses the build folder (build-win).
set -euo pipefail
cd "$(dirname "$0")/.."

need=()
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64)
command -v wine >/dev/null || need+=(wine wine64)
[[ -d /usr/src/googletest ]] || need+=(googletest)
command -v Xvfb >/dev/null || need+=(xvfb)
command -v import >/dev/null || need+=(imagemagick)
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

cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQUILVANE_WITH_QT=OFF -DQUILVANE_BUILD_BENCH=OFF
cmake --build "$build" -j2

# One X display for the whole stage, there before wine starts, so every
# wine process (the desktop, the GUI smoke, the suites) draws on it.
xvfb=""
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  [[ -n $xvfb ]] && kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
exec 5> "$build/xvfb.display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$build/xvfb.log" 2>&1 &
xvfb=$!
exec 5>&-
for _ in $(seq 100); do [[ -s $build/xvfb.display ]] && break; sleep 0.1; done
[[ -s $build/xvfb.display ]] || { echo "Xvfb did not start" >&2; cat "$build/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$build/xvfb.display")"

# The prefix is made once; its boot's own system processes are then ended
# with the server, as they would otherwise linger into the run's start and
# a second service control manager could come up beside the old one.
mkdir -p "$WINEPREFIX"
wineboot -i </dev/null >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true

# One wine server for the whole run: each test then starts in a fraction of
# a second instead of booting wine afresh.
wineserver -p </dev/null >/dev/null 2>&1
# Wine stops its system processes (the service control manager among them)
# when the last ordinary process ends, and the next program starts them
# again with its own standard handles: under ctest those are the output
# pipe, which then never closes, and the test hangs. A long-lived process
# keeps them running, started here with nothing to inherit; the short one
# after it returns once they are up.
wine ping -n 7200 127.0.0.1 </dev/null >/dev/null 2>&1 &
wine cmd /c exit 0 </dev/null >/dev/null 2>&1

timeout 60 bash tests/platform/windows/smoke/gui_smoke.sh "$build"
ctest --test-dir "$build" --output-on-failure -j2 --timeout 300
