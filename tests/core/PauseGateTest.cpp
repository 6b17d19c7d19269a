/*
 * Tests the pause gate's contract. WaitWhilePaused returns at once when the gate is open or the
 * end flag is already set. Pause and Release may each be repeated. A thread blocked at a paused
 * gate wakes on Release.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/PauseGate.h"

using namespace std::chrono_literals;
using qv::TPauseGate;

TEST(PauseGate, OpenGateOrEndRequestReturnsAtOnce) {
    TPauseGate gate;
    std::atomic<bool> end{false};
    gate.WaitWhilePaused(end);  // open: returns
    gate.Pause();
    end = true;
    // Returning here leaves the gate's state alone: it is still paused afterwards.
    gate.WaitWhilePaused(end);  // end already requested: returns
    EXPECT_TRUE(gate.IsPaused());
}

TEST(PauseGate, RepeatedCallsAreIdempotent) {
    TPauseGate gate;
    gate.Pause();
    gate.Pause();
    EXPECT_TRUE(gate.IsPaused());
    gate.Release();
    gate.Release();
    EXPECT_FALSE(gate.IsPaused());
}

TEST(PauseGate, WaiterWakesOnReleaseAndOnEndRequestWithRelease) {
    for (bool endFirst : {false, true}) {
        TPauseGate gate;
        std::atomic<bool> end{false}, returned{false};
        gate.Pause();
        std::thread waiter([&] {
            gate.WaitWhilePaused(end);
            returned = true;
        });
        // The sleep gives the waiter time to block, so the next check only shows it has not
        // returned within 50 ms.
        std::this_thread::sleep_for(50ms);
        EXPECT_FALSE(returned) << "returned while closed";
        if (endFirst) {
            // The end flag is set before Release, so the woken waiter sees it and returns even
            // though the gate closes again.
            end = true;
            gate.Release();
            gate.Pause();  // a watchdog pausing right after cannot hold it
        } else {
            gate.Release();
        }
        waiter.join();
        EXPECT_TRUE(returned);
    }
}
