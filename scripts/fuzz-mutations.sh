#!/usr/bin/env bash
# Checks that the query fuzz target notices real faults: each mutation below
# is patched into a scratch copy of HEAD, the target rebuilt and fuzzed from
# the seeds for up to SECONDS (60); a mutation the fuzzer survives is a hole
# in the target's checks. Run by hand; exits 1 if any mutation survived.
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
work=$(mktemp -d /tmp/quilvane-mutations.XXXXXX)
src=$work/src build=$work/build
git worktree add -q --detach "$src" HEAD || exit 2
trap 'git worktree remove --force "$src"; rm -rf "$work"' EXIT

flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
CC=clang CXX=clang++ cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILVANE_FUZZ=ON \
  -DQUILVANE_WITH_QT=OFF -DQUILVANE_BUILD_TESTS=OFF -DQUILVANE_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="$flags" >/dev/null ||
  exit 2

survived=0
mutate() {  # NAME FILE OLD NEW: replace the first OLD by NEW
  local name=$1 file=$src/$2
  cp "$file" "$work/saved"
  python3 - "$file" "$3" "$4" <<'PY' || { echo "$name: pattern not found"; survived=1; return; }
import sys
path, old, new = sys.argv[1:]
text = open(path).read()
if old not in text:
    sys.exit(1)
open(path, "w").write(text.replace(old, new, 1))
PY
  if cmake --build "$build" --target query_fuzz >"$work/$name.build" 2>&1; then
    rm -rf "$work/corpus" && cp -r fuzz/corpus/query_fuzz "$work/corpus"
    local start=$SECONDS
    if UBSAN_OPTIONS=halt_on_error=1 "$build/query_fuzz" -max_total_time="$seconds" -timeout=10 \
        -artifact_prefix="$work/$name-" "$work/corpus" >"$work/$name.log" 2>&1; then
      echo "$name: SURVIVED ${seconds}s"
      survived=1
    else
      echo "$name: caught after $((SECONDS - start)) s"
    fi
  else
    echo "$name: does not build"
    survived=1
  fi
  # Restored with a fresh time stamp, or the next build would keep this object.
  cp "$work/saved" "$file" && touch "$file"
}

s=udp/SvrUdpThread.cpp p=udp/QueryProtocol.cpp
mutate query-allow-ignored $s "if (!target.QueryAllow.Allows(fromAddr, target.LocalNetworks)) return;" ""
mutate close-allow-ignored $s "|| !target.CloseAllow.Allows(fromAddr, target.LocalNetworks)" ""
mutate unknown-code-answered $s "break;  // replies, unknown codes" "send(data, 4); break;  // replies, unknown codes"
mutate close-any-id $s "uint32_t(info->Id) == id" "(uint32_t(info->Id) == id || id == 7)"
mutate close-signed-id $s "uint32_t(info->Id) == id" "info->Id >= 0 && uint32_t(info->Id) == id"
mutate close-answered $s "CloseById(target, fromAddr, *id);" "{ CloseById(target, fromAddr, *id); send(data, 8); }"
mutate end-marker-length $s "EncodeListEnd(uint32_t(length))" "EncodeListEnd(uint32_t(length + 1))"
mutate argument-past-end $p "if (size < 8) return std::nullopt;" "if (size < 5) return std::nullopt;"
mutate code-past-end $p "if (size < 4) return std::nullopt;" "if (size < 1) return std::nullopt;"
exit $survived
