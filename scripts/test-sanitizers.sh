#!/usr/bin/env bash
# Builds the Linux suites with AddressSanitizer + UndefinedBehaviorSanitizer
# and runs them all, then builds with ThreadSanitizer and runs the suites
# whose tests share state between threads. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
asan=${ASAN_BUILD_DIR:-build-asan}
tsan=${TSAN_BUILD_DIR:-build-tsan}
jobs=${SANITIZER_JOBS:-2}
common=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVANE_WITH_QT=OFF -DQUILVANE_BUILD_BENCH=OFF)

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
cmake -S . -B "$asan" "${common[@]}" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$asan" -j"$jobs"
# Every suite runs, the host suite's real program runs included: the program
# is built with the same sanitizers, and a report from a child ends it with
# a non-zero status that the test sees.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$asan" --output-on-failure -j2 --timeout 600

echo "== ThreadSanitizer"
cmake -S . -B "$tsan" "${common[@]}" -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$tsan" -j"$jobs" --target quilvane_tests_platform quilvane_tests_core quilvane_tests_udp
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
"$tsan"/quilvane_tests_platform --gtest_filter='Thread*:MainThread*'
"$tsan"/quilvane_tests_core --gtest_filter='Tracker*:Monitoring*:PauseGate*'
"$tsan"/quilvane_tests_udp
echo "sanitizer runs clean"
