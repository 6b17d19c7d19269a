#!/usr/bin/env python3
"""Load for the churn soak: a loopback listener on the watched port, and
clients from many 127.0.0.x addresses that connect and close at random, some
living shorter than one poll.

Phases: listen (write --ready) and wait for the file --go; churn for --seconds; then stop opening (the survivors stay open),
wait --settle seconds so every poll has seen them, open one marker
connection from 127.0.0.254 and wait --settle again (its id tells how many
connections the monitor has seen in all); write --state (JSON) and wait
until the file --release exists; close everything and exit.
"""
import argparse, heapq, json, os, random, selectors, socket, time

ap = argparse.ArgumentParser()
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--seconds", type=float, default=60)
ap.add_argument("--poll-ms", type=int, default=100)
ap.add_argument("--addresses", type=int, default=60)
ap.add_argument("--max-open", type=int, default=400)
ap.add_argument("--rate", type=float, default=400, help="connections opened per second")
ap.add_argument("--settle", type=float, default=2.0)
ap.add_argument("--state", required=True)
ap.add_argument("--release", required=True)
ap.add_argument("--ready", help="written once listening")
ap.add_argument("--go", help="churn starts once this file exists")
ap.add_argument("--seed", type=int, default=None)
a = ap.parse_args()
rnd = random.Random(a.seed)

listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", a.port))
listener.listen(4096)
listener.setblocking(False)
sel = selectors.DefaultSelector()
sel.register(listener, selectors.EVENT_READ, "listen")

clients = {}   # fileno -> (socket, address, opened)
closing = []   # heap of (close time, fileno)
stats = {"opened": 0, "closed": 0, "short": 0, "failed": 0}
poll = a.poll_ms / 1000.0


def serve(timeout):
    for key, _ in sel.select(timeout):
        if key.data == "listen":
            while True:
                try:
                    s, _ = listener.accept()
                except BlockingIOError:
                    break
                s.setblocking(False)
                sel.register(s, selectors.EVENT_READ, "server")
        else:
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:  # the client went: the server side goes too
                sel.unregister(s)
                s.close()


def open_one(address, lifetime):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        s.bind((address, 0))
        s.connect(("127.0.0.1", a.port))
    except OSError:
        s.close()
        stats["failed"] += 1
        return None
    clients[s.fileno()] = (s, address, time.monotonic())
    stats["opened"] += 1
    if lifetime is not None:
        heapq.heappush(closing, (time.monotonic() + lifetime, s.fileno()))
    return s


def close_one(fd):
    entry = clients.pop(fd, None)
    if entry:
        entry[0].close()
        stats["closed"] += 1


if a.ready:
    open(a.ready, "w").close()
while a.go and not os.path.exists(a.go):
    serve(0.05)

start = time.monotonic()
next_open = start
while time.monotonic() - start < a.seconds:
    now = time.monotonic()
    while closing and closing[0][0] <= now:
        close_one(heapq.heappop(closing)[1])
    while next_open <= now and len(clients) < a.max_open:
        address = "127.0.0.%d" % rnd.randint(2, a.addresses + 1)
        r = rnd.random()
        if r < 0.3:
            lifetime = rnd.uniform(0, poll / 2)  # gone before the next poll, mostly
            stats["short"] += 1
        elif r < 0.95:
            lifetime = rnd.uniform(poll, 20 * poll)
        else:
            lifetime = None  # stays until the end, unless picked below
        open_one(address, lifetime)
        next_open += rnd.expovariate(a.rate)
    if next_open < now - 1:
        next_open = now  # fell behind: do not burst
    serve(0.002)

# Stop churning; cancel pending closes of the short-lived so that what is open
# now stays open, and let the monitor see it all.
closing.clear()
end_churn = time.monotonic()
t = time.monotonic()
while time.monotonic() - t < a.settle:
    serve(0.05)
marker = open_one("127.0.0.254", None)
t = time.monotonic()
while time.monotonic() - t < a.settle:
    serve(0.05)

state = dict(stats)
state["churn_seconds"] = end_churn - start
state["open"] = sorted(address for _, address, _ in clients.values())
with open(a.state + ".tmp", "w") as f:
    json.dump(state, f)
os.rename(a.state + ".tmp", a.state)

while not os.path.exists(a.release):
    serve(0.1)
for fd in list(clients):
    close_one(fd)
for _ in range(20):
    serve(0.05)
