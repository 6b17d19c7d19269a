#include "core/Monitoring.h"

namespace qv {

Monitoring::Monitoring(const TrackerEnv& env, ServerFactory makeServer, int watchIntervalMs)
    : FEnv(env), FMakeServer(std::move(makeServer)), FWatchInterval(watchIntervalMs) {}

Monitoring::~Monitoring() { Stop(); }

void Monitoring::Start() {
    if (FRunning) return;
    auto gate = std::make_shared<TPauseGate>();
    FConnThread.reset(TThread::Create<TQuilvaneThread>(gate, FEnv));
    FSpyThread = TThread::Create<TQuilvaneSpyThread>(gate, FEnv.settings.Port, FEnv.table, FWatchInterval);
    FSvrUdpThread = FMakeServer ? FMakeServer() : nullptr;
    FRunning = true;
}

void Monitoring::Stop() {
    if (!FRunning) return;
    // The end request always comes before the release, so a tracker woken
    // at a closed gate ends without polling.
    FConnThread->Terminate();
    FConnThread->Gate()->Release();
    FConnThread->WaitFor();  // runs the tracker's pending hand-overs
    FPollsEnded += FConnThread->PollCount();
    FConnThread.reset();     // records go, unlogged
    for (TThread* t : {static_cast<TThread*>(FSpyThread), FSvrUdpThread}) {
        if (!t) continue;
        // End request first: once set to free itself, an already ended
        // worker may be gone at any moment.
        t->Terminate();
        t->SetFreeOnTerminate(true);
    }
    FSpyThread = nullptr;
    FSvrUdpThread = nullptr;
    FRunning = false;
    FEnv.view.ConnectionsCleared();
}

}  // namespace qv
