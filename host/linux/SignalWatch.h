// Turns SIGINT and SIGTERM into a call on the main thread's queue. Block the
// signals (BlockStopSignals) before any other thread exists, so that only
// the watcher receives them.
#pragma once

#include <functional>
#include <thread>

namespace qv {

void BlockStopSignals();

class SignalWatch {
public:
    // `onStop` runs on the main thread, once per signal received.
    explicit SignalWatch(std::function<void(int)> onStop);
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    std::thread FThread;
};

}  // namespace qv
