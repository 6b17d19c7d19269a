#!/usr/bin/env python3
"""Checks one churn soak run: the log against the live list and the load's
open set, and the monitor's resident memory over the run."""
import argparse, collections, json, re, sys

ap = argparse.ArgumentParser()
ap.add_argument("--single", required=True)
ap.add_argument("--log", required=True)
ap.add_argument("--state", required=True)
ap.add_argument("--list", required=True)
ap.add_argument("--rss", required=True)
ap.add_argument("--timeout", type=int, required=True)
ap.add_argument("--stderr", help="the monitor's stderr, with its poll summary")
a = ap.parse_args()
failures = []


def fail(text):
    failures.append(text)


state = json.load(open(a.state))
rows = json.load(open(a.list))
log = open(a.log, "rb").read().decode("latin-1")
rss = [int(x) for x in open(a.rss).read().split() if x.strip()]

live = collections.Counter(r["ip"] for r in rows)
expected_live = collections.Counter(state["open"])
if live != expected_live:
    fail("live rows %s differ from the load's open set %s (only in rows: %s, only open: %s)" % (
        sum(live.values()), sum(expected_live.values()), dict(live - expected_live), dict(expected_live - live)))
ids = [r["id"] for r in rows]
if len(ids) != len(set(ids)):
    fail("repeated ids among live rows: %s" % [i for i, n in collections.Counter(ids).items() if n > 1])
marker = [r["id"] for r in rows if r["ip"] == "127.0.0.254"]
seen = None
if len(marker) != 1:
    fail("the marker connection is not listed once: %s" % marker)
else:
    # Nothing closed after the churn and nothing opened after the marker, so
    # the last id issued belongs to a live row; ids count up from 0, one per
    # connection seen.
    seen = max(ids) + 1
ended = None if seen is None else seen - len(rows)

if a.single == "False":
    connects = collections.Counter(re.findall(r"\tConnect: IP Address - ([0-9.]+),", log))
    disconnects = collections.Counter(re.findall(r"\tDisconnect: IP Address - ([0-9.]+),", log))
    entries = log.count(" (Quilvane)\t")
    if entries != sum(connects.values()) + sum(disconnects.values()):
        fail("%d entries in the log, but %d Connect and %d Disconnect lines" % (
            entries, sum(connects.values()), sum(disconnects.values())))
    for ip in set(connects) | set(disconnects) | set(live):
        if connects[ip] - disconnects[ip] != live[ip]:
            fail("%s: %d Connect, %d Disconnect, %d live rows" % (ip, connects[ip], disconnects[ip], live[ip]))
    if seen is not None and sum(connects.values()) != seen:
        fail("%d Connect entries for %d connections seen" % (sum(connects.values()), seen))
    logged = sum(connects.values())
else:
    if len(log) % 310 != 0:
        fail("single-line log of %d bytes is not whole 310-byte records" % len(log))
    records = [log[i:i + 310] for i in range(0, len(log) - len(log) % 310, 310)]
    bad = [r for r in records if not r.endswith("\r\n") or not re.match(r"127\.0\.0\.\d+ *$", r[:15])]
    if bad:
        fail("%d malformed records, first %r" % (len(bad), bad[0]))
    if ended is not None and len(records) != ended:
        fail("%d records for %d connections seen to end" % (len(records), ended))
    logged = len(records)

seconds = state["churn_seconds"]
peak = max(rss) if rss else 0
third = len(rss) // 3
if third >= 2:
    middle, last = max(rss[third:2 * third]), max(rss[2 * third:])
    if last > middle * 1.2 + 2048:
        fail("memory grows: peak %d kB in the middle third, %d kB in the last" % (middle, last))
print("SingleLine=%s: %d opened (%d shorter than half a poll), %.0f/s over %.1f s; %s seen by the monitor "
      "(%.0f/s); %d logged; %d live at the end; peak VmRSS %d kB" % (
          a.single, state["opened"], state["short"], state["opened"] / seconds, seconds, seen,
          (seen or 0) / seconds, logged, len(rows), peak))
if a.stderr:
    m = re.search(r"quilvane: (\d+) polls of the connection table in ([\d.]+) s \(([\d.]+) per second\)",
                  open(a.stderr, encoding="latin-1").read())
    if not m:
        fail("the monitor left no poll summary")
    else:
        print("SingleLine=%s: %s polls in %s s, %s per second (at most %.1f with TimeOut=%d and no time spent polling)"
              % (a.single, m.group(1), m.group(2), m.group(3), 1000.0 / a.timeout, a.timeout))
for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
