#!/usr/bin/env bash
# Runs one Windows test program under wine (the cross build's emulator).
# Now and then wine itself fails to start a program, which then ends
# non-zero without a byte of output; such a start is tried once more.
# Whatever the program itself prints or returns is passed on unchanged.
# Usage: wine-run.sh WINE PROGRAM [ARGS...]
wine=$1
shift
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for try in 1 2; do
  "$wine" "$@" >"$out" 2>"$err" </dev/null
  rc=$?
  if [[ $rc -eq 0 || -s $out || -s $err || $try -eq 2 ]]; then
    cat "$out"
    cat "$err" >&2
    exit "$rc"
  fi
  echo "wine-run: $1 ended with $rc before any output; starting it again" >&2
done
