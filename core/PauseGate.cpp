/*
 * A paused flag guarded by a mutex; waiters sleep on a condition variable that Release signals
 * after the flag is cleared.
 */
#include "core/PauseGate.h"

namespace qv {

void TPauseGate::Pause() {
    std::lock_guard lk(FLock);
    FPaused = true;
}

void TPauseGate::Release() {
    {
        std::lock_guard lk(FLock);
        FPaused = false;
    }
    FWake.notify_all();
}

bool TPauseGate::IsPaused() {
    std::lock_guard lk(FLock);
    return FPaused;
}

void TPauseGate::WaitWhilePaused(const std::atomic<bool>& endRequested) {
    std::unique_lock lk(FLock);
    // The predicate is re-checked on every wakeup, including spurious ones.
    FWake.wait(lk, [&] { return !FPaused || endRequested.load(std::memory_order_acquire); });
}

}  // namespace qv
