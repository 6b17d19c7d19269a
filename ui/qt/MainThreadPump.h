// Drains the main thread's hand-over queue from the Qt event loop: every
// Post from a worker queues one call on the GUI thread that runs whatever
// is pending, so workers blocked in Synchronize go on while Qt runs.
#pragma once

namespace qv {

class MainThreadPump {
public:
    MainThreadPump();   // installs the wake hook and drains what is queued
    ~MainThreadPump();  // removes it again
    MainThreadPump(const MainThreadPump&) = delete;
    MainThreadPump& operator=(const MainThreadPump&) = delete;
};

}  // namespace qv
