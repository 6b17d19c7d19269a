// How long until a burst of new clients is listed when every reverse lookup
// takes a second (a name service that answers slowly).
// Usage: bench_lookups [clients=200] [lookup_ms=1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/ConnectionTracker.h"
#include "platform/MainThread.h"
#include "tests/support/Fakes.h"

using namespace qv;
using namespace qv::test;

// Gives one table snapshot of `clients` established rows to a tracker whose resolver delays every
// lookup. It then times how long the view takes to list them all.
int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 200;
    const int lookupMs = argc > 2 ? std::atoi(argv[2]) : 1000;

    Settings settings;
    settings.Port = Port(4100);
    settings.TimeOut = 1000;
    ScriptedTable table;
    std::vector<MIB_TCPROW> rows;
    for (int i = 0; i < clients; ++i) rows.push_back(Est(Ip(10, 0, uint8_t(i >> 8), uint8_t(i)), uint16_t(40000 + i)));
    table.Push(rows);
    FakeResolver resolver;
    resolver.delay = std::chrono::milliseconds(lookupMs);
    SteppingClock clock;
    RecordingLog log(settings);
    RecordingView view;
    auto gate = std::make_shared<TPauseGate>();

    const auto t0 = std::chrono::steady_clock::now();
    auto* tracker = TThread::Create<TQuilvaneThread>(gate, TrackerEnv{settings, table, resolver, clock, log, view});
    Eventually([&] { return view.live.size() == size_t(clients); }, 600'000);
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    tracker->Terminate();
    // The gate is released after Terminate so that WaitFor is not left waiting on a tracker held
    // there.
    gate->Release();
    tracker->WaitFor();
    delete tracker;
    std::printf("%d new clients, %d ms per lookup: all listed after %.2f s (most lookups at once: %d)\n", clients,
                lookupMs, secs, resolver.maxInFlight.load());
    // Succeeds only if the view recorded at least one event per client.
    return view.events.size() >= size_t(clients) ? 0 : 1;
}
