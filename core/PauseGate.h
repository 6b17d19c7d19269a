// The pause switch of one monitoring period: closed while nothing holds the
// watched port, so the tracker makes no polls. Shared by tracker, watchdog
// and Stop; it lives as long as its longest holder.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace qv {

class TPauseGate {
public:
    void Pause();
    void Release();  // opens the gate and wakes every waiter
    bool IsPaused();
    // Returns once the gate is open or `endRequested` is set; the flag is
    // read afresh every time the wait wakes.
    void WaitWhilePaused(const std::atomic<bool>& endRequested);

private:
    std::mutex FLock;
    std::condition_variable FWake;
    bool FPaused = false;
};

}  // namespace qv
