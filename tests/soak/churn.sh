#!/usr/bin/env bash
# Churn soak: a headless monitor on a real loopback port while
# tests/soak/churn_load.py opens and closes thousands of connections from
# many 127.0.0.x addresses. Runs twice, multi-line log then single-line log,
# and checks that nothing was lost:
#  - every logged Connect of an address has one Disconnect, except the
#    connections still open at the end, which are exactly the live rows;
#  - the live rows (from quilvane-query list) match the load's open set, with
#    no repeated id;
#  - the log holds an entry for every connection the monitor saw (its ids);
#  - single-line: one record per connection seen that ended;
#  - resident memory is flat over the run.
# Usage: tests/soak/churn.sh [--seconds N] [--build DIR] [--timeout MS]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=60 build="$root/build" timeout=100 rate=400
while [ $# -gt 0 ]; do
  case $1 in
    --seconds) seconds=$2; shift 2 ;;
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
done
# Run in network and mount namespaces of our own where we can: loopback
# only, port 5535 ours alone, and a name server on 127.0.0.1 where none
# listens, so reverse lookups fail at once instead of timing out against an
# unreachable server and the poll rate, not the resolver, is what is loaded.
if [ -z "${CHURN_IN_NS:-}" ] && [ -z "${CHURN_NO_NS:-}" ] && unshare -m -n true 2>/dev/null; then
  export CHURN_IN_NS=1
  exec unshare -m -n bash "$0" --seconds "$seconds" --build "$build" --timeout "$timeout" --rate "$rate"
fi
if [ -n "${CHURN_IN_NS:-}" ]; then
  ip link set lo up
  resolv=$(mktemp)
  echo "nameserver 127.0.0.1" >"$resolv"
  mount --make-rprivate / 2>/dev/null || true
  mount --bind "$resolv" /etc/resolv.conf
fi
for exe in quilvane quilvane-query; do
  [ -x "$build/$exe" ] || { echo "missing $build/$exe: build it first" >&2; exit 2; }
done
ulimit -n 20000 2>/dev/null || true

work=$(mktemp -d)
monitor_pid= load_pid=
cleanup() {
  [ -n "$load_pid" ] && kill "$load_pid" 2>/dev/null || true
  [ -n "$monitor_pid" ] && kill "$monitor_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [ -n "${KEEP_SOAK:-}" ] || rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

run_once() {  # $1: True/False for SingleLine
  local single=$1 dir="$work/single-$1"
  mkdir -p "$dir/runtime"
  cp "$build/quilvane" "$dir/"
  : >"$dir/quilvane.log"
  local port; port=$(free_port)
  printf 'Port=%s\nLogFile=%s\nTimeOut=%s\nSingleLine=%s\n' "$port" "$dir/quilvane.log" "$timeout" "$single" \
    >"$dir/Quilvane.cfg"
  # The listener first: the monitor's port watchdog then opens the gate at
  # its first look instead of one interval later.
  python3 "$here/churn_load.py" --port "$port" --seconds "$seconds" --poll-ms "$timeout" --rate "$rate" \
    --state "$dir/state.json" --release "$dir/release" --ready "$dir/listening" --go "$dir/go" &
  load_pid=$!
  while [ ! -e "$dir/listening" ]; do sleep 0.1; done
  env -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$dir/runtime" "$dir/quilvane" >"$dir/stdout" 2>"$dir/stderr" &
  monitor_pid=$!
  sleep 1
  touch "$dir/go"
  : >"$dir/rss"
  local start=$SECONDS
  while [ ! -e "$dir/state.json" ]; do
    kill -0 "$monitor_pid" 2>/dev/null || { cat "$dir/stderr"; echo "FAIL: the monitor ended early"; return 1; }
    kill -0 "$load_pid" 2>/dev/null || { echo "FAIL: the load ended early"; return 1; }
    awk '/VmRSS/ {print $2}' "/proc/$monitor_pid/status" >>"$dir/rss"
    sleep 0.5
    if [ $((SECONDS - start)) -gt $((seconds + 120)) ]; then echo "FAIL: the load hung"; return 1; fi
  done
  # Reverse lookups of new addresses may be slow (an unreachable name
  # server): the monitor may lag behind the load. Wait until it lists the
  # load's whole open set, marker included, before judging.
  local want; want=$(python3 -c 'import json,sys; print(len(json.load(open(sys.argv[1]))["open"]))' "$dir/state.json")
  local deadline=$((SECONDS + 180)) got=-1
  while :; do
    "$build/quilvane-query" list 127.0.0.1 --json --timeout 5 >"$dir/list.json" 2>/dev/null || echo '[]' >"$dir/list.json"
    got=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); print(len(r) if any(x["ip"]=="127.0.0.254" for x in r) else -1)' "$dir/list.json")
    [ "$got" = "$want" ] && break
    [ $SECONDS -lt $deadline ] || { echo "monitor lists $got rows, the load holds $want; judging anyway"; break; }
    awk '/VmRSS/ {print $2}' "/proc/$monitor_pid/status" >>"$dir/rss"
    sleep 1
  done
  # Stop the monitor while the survivors are still open: their entries stay
  # unmatched in the log.
  kill -TERM "$monitor_pid"
  local waited=0
  while kill -0 "$monitor_pid" 2>/dev/null; do
    sleep 0.2; waited=$((waited + 1))
    [ $waited -lt 150 ] || { echo "FAIL: the monitor did not stop within 30 s"; return 1; }
  done
  wait "$monitor_pid" || { echo "FAIL: the monitor exited with $?"; cat "$dir/stderr"; return 1; }
  monitor_pid=
  touch "$dir/release"
  wait "$load_pid"; load_pid=
  python3 "$here/churn_check.py" --single "$single" --log "$dir/quilvane.log" --state "$dir/state.json" \
    --list "$dir/list.json" --rss "$dir/rss" --timeout "$timeout" --stderr "$dir/stderr"
}

echo "== churn soak, multi-line log, ${seconds}s"
run_once False
echo "== churn soak, single-line log, ${seconds}s"
run_once True
echo "churn soak passed"
