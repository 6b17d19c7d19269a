// Monitoring as a whole: the tracker, the port watchdog and the query server
// of one monitoring period, started and stopped together on the main thread.
#pragma once

#include <functional>
#include <memory>

#include "core/ConnectionTracker.h"
#include "core/PortWatchdog.h"

namespace qv {

class Monitoring {
public:
    // Makes the query server of a new period, running; empty for none.
    using ServerFactory = std::function<TThread*()>;

    Monitoring(const TrackerEnv& env, ServerFactory makeServer = {}, int watchIntervalMs = WATCH_INTERVAL);
    ~Monitoring();  // stops a running period

    // Both run on the main thread only; Start while running and Stop while
    // stopped do nothing.
    void Start();
    void Stop();
    bool Running() const { return FRunning; }
    // Table polls of every period so far; those of a stopped period are all
    // in, the one that was under way when it ended included.
    uint64_t PollCount() const { return FPollsEnded + (FConnThread ? FConnThread->PollCount() : 0); }

    // The workers of the current period (null while stopped).
    TQuilvaneThread* ConnThread() const { return FConnThread.get(); }
    TQuilvaneSpyThread* SpyThread() const { return FSpyThread; }
    TThread* SvrUdpThread() const { return FSvrUdpThread; }

private:
    TrackerEnv FEnv;
    ServerFactory FMakeServer;
    int FWatchInterval;
    bool FRunning = false;
    uint64_t FPollsEnded = 0;
    std::unique_ptr<TQuilvaneThread> FConnThread;
    TQuilvaneSpyThread* FSpyThread = nullptr;  // frees itself after Stop
    TThread* FSvrUdpThread = nullptr;          // frees itself after Stop
};

}  // namespace qv
