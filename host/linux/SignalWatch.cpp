/*
 * Blocks SIGINT, SIGTERM and SIGUSR2, and has a watcher thread take them with sigwait, posting
 * each stop signal to the main thread's queue. The destructor sends SIGUSR2 to the watcher to end
 * its loop, then joins it.
 */
#include "host/linux/SignalWatch.h"

#include <pthread.h>
#include <signal.h>

#include "platform/MainThread.h"

namespace qv {
namespace {

// SIGUSR2 only wakes the watcher so that it can end.
sigset_t WatchedSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR2);
    return set;
}

}  // namespace

void BlockStopSignals() {
    sigset_t set = WatchedSet();
    // Threads created after this inherit the blocked mask.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

SignalWatch::SignalWatch(std::function<void(int)> onStop) {
    FThread = std::thread([onStop = std::move(onStop)] {
        sigset_t set = WatchedSet();
        for (;;) {
            int sig = 0;
            if (sigwait(&set, &sig) != 0) continue;
            if (sig == SIGUSR2) return;
            MainThread::Post([onStop, sig] { onStop(sig); });
        }
    });
}

SignalWatch::~SignalWatch() {
    // Because the signal is blocked, it stays pending until the watcher's sigwait takes it and
    // returns.
    pthread_kill(FThread.native_handle(), SIGUSR2);
    FThread.join();
}

}  // namespace qv
