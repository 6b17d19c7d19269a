#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs each for a while from its seed
# corpus. A crash, a sanitizer report, a failed check or a hang fails the run.
# Usage: scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILVANE_FUZZ=ON -DQUILVANE_WITH_QT=OFF -DQUILVANE_BUILD_TESTS=OFF -DQUILVANE_BUILD_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j2 --target settings_fuzz query_fuzz

for target in settings_fuzz query_fuzz; do
  echo "== $target for ${seconds}s"
  # Work on a copy of the seeds, so new inputs stay out of the repository.
  work="$build/corpus-$target"
  mkdir -p "$work"
  cp fuzz/corpus/$target/* "$work"/
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$build/$target-" -print_final_stats=1 "$work" 2>"$build/$target.log" ||
    { tail -60 "$build/$target.log"; echo "$target failed: see $build/$target.log"; exit 1; }
  grep -E '^stat::number_of_executed_units|^Done' "$build/$target.log" || true
done
echo "fuzzing clean"
