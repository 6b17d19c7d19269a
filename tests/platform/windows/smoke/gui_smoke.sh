#!/usr/bin/env bash
# Windows GUI smoke under wine, on the X display the caller provides (Xvfb):
# Quilvane.exe watches a real loopback connection; a second program in the
# same prefix (quilvane_gui_probe.exe) finds its list view holding one row
# for 127.0.0.1, opens the window through the tray icon's double click, a
# screenshot is saved as windows_smoke.png in the build folder, and the end
# of the message loop must leave exit code 0 and the saved position.
#
# Usage: gui_smoke.sh BUILD_FOLDER   (WINEPREFIX and DISPLAY set, wineserver up)
set -euo pipefail

build=$(cd "$1" && pwd)
fail() { echo "windows gui smoke: FAIL: $*" >&2; exit 1; }
[[ -n ${DISPLAY:-} ]] || fail "no DISPLAY"
for f in Quilvane.exe quilvane_gui_probe.exe; do [[ -f $build/$f ]] || fail "no $f in $build"; done
command -v import >/dev/null || fail "import (imagemagick) is not installed"

work=$(mktemp -d /tmp/quilvane-winsmoke.XXXXXX)
listener="" prog=""
cleanup() {
  exec 3>&- || true
  [[ -n $prog ]] && kill "$prog" 2>/dev/null || true
  [[ -n $listener ]] && kill "$listener" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

probe() { timeout 40 wine "$build/quilvane_gui_probe.exe" "$@"; }

# The program reads Quilvane.cfg beside itself, so it runs from a copy.
cp "$build/Quilvane.exe" "$work/"
perl -MIO::Socket::INET -e '
  my $l = IO::Socket::INET->new(Listen => 5, LocalAddr => "127.0.0.1", LocalPort => 0, ReuseAddr => 1) or die "listen: $!";
  open(my $f, ">", $ARGV[0]) or die; print $f $l->sockport; close $f;
  $SIG{ALRM} = sub { exit 0 }; alarm 60;
  my @held; while (my $c = $l->accept) { push @held, $c }' "$work/port" &
listener=$!
for _ in $(seq 50); do [[ -s $work/port ]] && break; sleep 0.1; done
port=$(cat "$work/port" 2>/dev/null) || fail "the listener did not start"
exec 3<>"/dev/tcp/127.0.0.1/$port"

: > "$work/quilvane.log"  # appended to, never created
winlog="Z:${work//\//\\}\\quilvane.log"
printf 'Port=%s\r\nLogFile=%s\r\nTimeOut=200\r\nSingleLine=False\r\n' "$port" "$winlog" > "$work/Quilvane.cfg"

probe forget
wine "$work/Quilvane.exe" >"$work/quilvane.out" 2>&1 &
prog=$!

probe rows 1 || { cat "$work/quilvane.out" >&2; fail "the list view does not show the one connection"; }
probe caption 127.0.0.1 || fail "the row is not the loopback client"
grep -q 'Connect: IP Address - 127.0.0.1' "$work/quilvane.log" || fail "the connection was not logged"
probe open || fail "the tray icon's double click did not open the window"
sleep 1  # let it paint
import -window root "$build/windows_smoke.png" || fail "no screenshot"
probe quit || fail "the program did not end cleanly"
wait "$prog" || true
prog=""
echo "windows gui smoke: ok (screenshot: $build/windows_smoke.png)"
