#!/usr/bin/env bash
# Desktop smoke: the built program under Xvfb with the trayer tray host,
# watching a real loopback connection. Checks that the tray icon is docked
# in the tray, also when the tray host comes up late and when it restarts,
# and shows the connection (green picture), opens the window by
# a double click on the icon when xdotool is there, saves a screenshot as
# desktop_smoke.png in the build folder and ends the program with SIGTERM,
# which must leave exit code 0 and the saved window position.
#
# Usage: tests/smoke/desktop_smoke.sh [build folder]   (default: $BUILD_DIR or build)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-${BUILD_DIR:-$here/../../build}}" && pwd)
program=$build/quilvane

fail() { echo "desktop smoke: FAIL: $*" >&2; exit 1; }

[[ -x $program ]] || fail "no program at $program"
for tool in xvfb-run trayer xwininfo import convert perl timeout; do
  command -v "$tool" >/dev/null || fail "$tool is not installed"
done

work=$(mktemp -d /tmp/quilvane-smoke.XXXXXX)
listener=""
cleanup() {
  exec 3>&- || true
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The program reads Quilvane.cfg beside itself, so it runs from a copy.
cp "$program" "$work/quilvane"
mkdir -p "$work/config" "$work/runtime"
chmod 700 "$work/runtime"

# A loopback listener that keeps every client it accepts, and one client.
perl -MIO::Socket::INET -e '
  my $l = IO::Socket::INET->new(Listen => 5, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die "listen: $!";
  open(my $f, ">", $ARGV[0]) or die; print $f $l->sockport; close $f;
  $SIG{ALRM} = sub { exit 0 }; alarm 60;
  my @held; while (my $c = $l->accept) { push @held, $c }' "$work/port" &
listener=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || fail "the listener did not start"
exec 3<>"/dev/tcp/127.0.0.1/$port"

: > "$work/quilvane.log"  # the log is appended to, never created
printf 'Port=%s\nLogFile=%s\nTimeOut=200\nSingleLine=False\n' "$port" "$work/quilvane.log" > "$work/Quilvane.cfg"

cat > "$work/session.sh" <<'SESSION'
set -euo pipefail
work=$1 shot=$2
fail() { echo "desktop smoke: FAIL: $*" >&2; exit 1; }
# Waits up to $1 tenths of a second for the command that follows.
until_ok() { local n=$1; shift; for _ in $(seq "$n"); do "$@" && return 0; sleep 0.1; done; return 1; }

XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime "$work/quilvane" >"$work/quilvane.out" 2>&1 &
prog=$!
seen() { grep -q 'Connect: IP Address - 127.0.0.1' "$work/quilvane.log"; }
until_ok 200 seen || { cat "$work/quilvane.out" >&2; fail "the loopback connection was not logged"; }

# The tray host comes up after the program, and later restarts: each time
# the icon must dock in it.
tray=""
start_tray() {
  trayer --edge top --align right --widthtype request --height 32 --transparent false --SetDockType true \
    >>"$work/trayer.out" 2>&1 &
  tray=$!
  until_ok 100 xwininfo -name panel >/dev/null 2>&1 || fail "trayer did not come up"
  panel=$(xwininfo -name panel | awk '/Window id:/ {print $4; exit}')
}
docked() { xwininfo -tree -id "$panel" 2>/dev/null | grep -q '("quilvane" "Quilvane")'; }
for round in first restarted; do
  if [[ $round == restarted ]]; then
    kill "$tray"; wait "$tray" 2>/dev/null || true
    until_ok 50 bash -c '! xwininfo -name panel >/dev/null 2>&1' || fail "trayer did not go away"
  fi
  start_tray
  until_ok 200 docked || { cat "$work/quilvane.out" >&2; fail "no tray icon docked in the $round tray host"; }
done
icon=$(xwininfo -tree -id "$panel" | awk '/\("quilvane" "Quilvane"\)/ {print $1; exit}')

# One connection: the green picture. Averaged over the icon, green leads red
# clearly (the yellow picture has them about equal).
green() {
  import -window "$icon" "$work/icon.png" 2>/dev/null || return 1
  local rgb; rgb=$(convert "$work/icon.png" -resize '1x1!' -format '%[fx:int(255*r)] %[fx:int(255*g)]' info:)
  set -- $rgb
  (( $2 > $1 + 15 ))
}
until_ok 50 green || fail "the tray icon does not show the green picture"

if command -v xdotool >/dev/null; then
  # A double click on the icon opens the window.
  xdotool mousemove --window "$icon" 8 8 click --repeat 2 --delay 60 1
  shown() { xdotool search --onlyvisible --name '^Quilvane$' >/dev/null 2>&1; }
  until_ok 50 shown || fail "a double click on the tray icon did not open the window"
  sleep 0.5  # let it paint
else
  echo "desktop smoke: xdotool not installed; the window stays closed" >&2
fi

import -window root "$shot" || fail "no screenshot"

kill -TERM "$prog"
rc=0
until_ok 100 bash -c "! kill -0 $prog 2>/dev/null" || { kill -KILL "$prog"; fail "the program did not end on SIGTERM"; }
wait "$prog" || rc=$?
kill "$tray" 2>/dev/null || true
[[ $rc -eq 0 ]] || fail "exit code $rc after SIGTERM"
pos=$work/config/Ostrelle/QuilvaneSvc/Position
[[ -f $pos && $(stat -c %s "$pos") -eq 16 ]] || fail "no 16-byte window position saved at the end"
SESSION

timeout 55 xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$work/session.sh" "$work" "$build/desktop_smoke.png" \
  || fail "the desktop session failed (see above)"
echo "desktop smoke: ok (screenshot: $build/desktop_smoke.png)"
