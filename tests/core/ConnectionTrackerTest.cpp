/*
 * Tests TQuilvaneThread, which polls the TCP table for established connections on the watched
 * port, reports new and vanished ones to a view and a log, and looks up host names. Fakes script
 * the table reads poll by poll, supply names, step the clock and record events. A shared
 * TPauseGate lets a test pause and release the thread, and the fixture starts the thread on demand
 * and stops it in the destructor.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/ConnectionTracker.h"
#include "platform/MainThread.h"
#include "support/Fakes.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

class TrackerTest : public ::testing::Test {
protected:
    TrackerTest() {
        settings.Port = Port(4100);
        settings.TimeOut = 5;
    }
    // Stopping here means a failed assertion never leaves a running thread behind.
    ~TrackerTest() override { StopTracker(); }

    void StartTracker() {
        tracker.reset(TThread::Create<TQuilvaneThread>(
            gate, TrackerEnv{settings, table, resolver, clock, log, view}));
    }
    // Stop's order: end request, release, wait, free.
    void StopTracker() {
        // Does nothing once the tracker is gone, so a test may stop it before the destructor does.
        if (!tracker) return;
        tracker->Terminate();
        // Opening the gate lets a paused thread see the end request; WaitFor then joins the thread
        // before the object is freed.
        gate->Release();
        tracker->WaitFor();
        tracker.reset();
    }
    bool WaitPolls(uint64_t n) {
        return Eventually([&] { return tracker->PollCount() >= n; }, 20'000);
    }
    bool WaitEvents(size_t n) {
        return Eventually([&] { return view.events.size() >= n; }, 20'000);
    }

    Settings settings;
    ScriptedTable table;
    FakeResolver resolver;
    SteppingClock clock;
    RecordingLog log{settings};
    RecordingView view;
    std::shared_ptr<TPauseGate> gate = std::make_shared<TPauseGate>();
    std::unique_ptr<TQuilvaneThread> tracker;
};

const uint32_t A = Ip(10, 1, 2, 3), B = Ip(10, 1, 2, 4), C = Ip(192, 168, 0, 5);

TEST_F(TrackerTest, ReportsNewInTableOrderAndVanishedLatestFirst) {
    // B has no name, so it shows as (Unknown).
    resolver.names[A] = "WS12";
    resolver.names[C] = std::string(300, 'h');  // cut to 255
    table.Push({Est(A, 50000), Est(B, 50001), Est(C, 50002)});
    table.Push({Est(B, 50001)});
    StartTracker();
    ASSERT_TRUE(WaitEvents(5));
    StopTracker();

    ASSERT_GE(view.events.size(), 5u);
    // Ids count up from 0 in table order.
    EXPECT_EQ(view.events[0], "add 0 WS12");
    EXPECT_EQ(view.events[1], "add 1 (Unknown)");
    EXPECT_EQ(view.events[2], "add 2 " + std::string(255, 'h'));
    // Vanished connections are reported newest first, so C (id 2) comes before A (id 0).
    EXPECT_EQ(view.events[3], "remove 2");  // C appeared last, goes first
    EXPECT_EQ(view.events[4], "remove 0");
    EXPECT_EQ(view.events.size(), 5u);
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"connect 0", "connect 1", "connect 2", "disconnect 2",
                                                       "disconnect 0"}));
}

TEST_F(TrackerTest, KeepsOnlyEstablishedRowsOfTheWatchedPort) {
    MIB_TCPROW otherLocal = Est(B, 50001);
    otherLocal.dwLocalAddr = Ip(127, 0, 0, 1);  // the local address is not looked at
    // Only otherLocal counts; the others are listening, on port 4101, in TIME_WAIT or in
    // CLOSE_WAIT.
    table.Push({Est(A, 1, 4100, MIB_TCP_STATE_LISTEN), Est(A, 2, 4101), Est(A, 3, 4100, MIB_TCP_STATE_TIME_WAIT),
                otherLocal, Est(C, 4, 4100, MIB_TCP_STATE_CLOSE_WAIT)});
    StartTracker();
    // Three polls give any wrongly kept row the time to show up.
    ASSERT_TRUE(WaitPolls(3));
    StopTracker();
    ASSERT_EQ(view.events.size(), 1u);
    EXPECT_EQ(view.events[0], "add 0 (Unknown)");
}

TEST_F(TrackerTest, ConnectionSeenAgainAfterVanishingGetsANewRecord) {
    table.Push({Est(A, 50000)});
    table.Push(std::vector<MIB_TCPROW>{});
    // A returns after vanishing and gets id 1 rather than its old 0, and the duplicated row makes
    // only one record.
    table.Push({Est(A, 50000), Est(A, 50000)});  // the same row twice: one record
    StartTracker();
    ASSERT_TRUE(WaitEvents(3));
    // The extra polls show that the repeated row adds nothing more.
    ASSERT_TRUE(WaitPolls(5));
    StopTracker();
    EXPECT_EQ(view.events, (std::vector<std::string>{"add 0 (Unknown)", "remove 0", "add 1 (Unknown)"}));
}

TEST_F(TrackerTest, StopWritesNoDisconnectForLiveConnections) {
    table.Push({Est(A, 50000), Est(B, 50001)});
    StartTracker();
    ASSERT_TRUE(WaitEvents(2));
    StopTracker();
    // Stopping logs no disconnect for connections that are still live.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"connect 0", "connect 1"}));
    EXPECT_EQ(view.events.size(), 2u);
}

TEST_F(TrackerTest, FailedAndEmptyReadsAreRetriedWithoutTheSleep) {
    settings.TimeOut = 600'000;  // a sleep would make the test time out
    // Failed and empty reads are retried at once, so the third read comes long before a 600000
    // timeout would end.
    table.Push({TableRead::Failed, {}});
    table.Push({TableRead::Empty, {}});
    table.Push({Est(A, 50000)});
    StartTracker();
    ASSERT_TRUE(WaitEvents(1));
    // Exactly three reads: the third one found a row.
    EXPECT_EQ(table.Reads(), 3);
    StopTracker();  // the end request cuts the long sleep short
}

TEST_F(TrackerTest, AReadThatKeepsFailingDoesNotSpin) {
    settings.TimeOut = 0;
    table.Push({TableRead::Failed, {}});
    StartTracker();
    PumpFor(500);
    // At once, then one try per pause: a spinning tracker makes many thousands.
    EXPECT_LT(table.Reads(), 50);
    // At least the first read and one retry.
    EXPECT_GE(table.Reads(), 2);
}

TEST_F(TrackerTest, TimeOutZeroAndNegativeKeepPolling) {
    // Zero and negative timeouts must keep the polling going rather than stop it.
    for (int timeout : {0, -5}) {
        settings.TimeOut = timeout;
        table.Push({Est(A, 50000)});
        StartTracker();
        EXPECT_TRUE(WaitPolls(200)) << timeout;
        StopTracker();
    }
}

TEST_F(TrackerTest, GateClosedMidPollTakesEffectAfterThatPoll) {
    table.Push({Est(A, 50000)});
    table.Push(std::vector<MIB_TCPROW>{});
    // The watchdog closes the gate while the first poll hands its row over.
    struct PausingView : RecordingView {
        std::shared_ptr<TPauseGate> gate;
        // Closes the gate during the first poll's add, as the watchdog would.
        void ConnectionAdded(TConnectionInfo* c) override {
            gate->Pause();
            RecordingView::ConnectionAdded(c);
        }
    };
    PausingView pausing;
    pausing.gate = gate;
    tracker.reset(TThread::Create<TQuilvaneThread>(gate, TrackerEnv{settings, table, resolver, clock, log, pausing}));
    ASSERT_TRUE(Eventually([&] { return tracker->PollCount() >= 1; }, 20'000));
    PumpFor(300);
    // The poll in progress finishes, but no further read happens while the gate is closed.
    EXPECT_EQ(table.Reads(), 1) << "polled while the gate was closed";
    EXPECT_EQ(pausing.live.size(), 1u);

    // The vanished connection is reported by the first poll after the gate
    // opens, stamped with that poll's time.
    const DateTime reopened{2004, 3, 2, 11, 40, 52, 0};
    clock.Set(reopened);
    gate->Release();
    // After the release, the next poll reads the empty table and removes A.
    ASSERT_TRUE(Eventually([&] { return pausing.live.empty(); }, 20'000));
    StopTracker();
    EXPECT_EQ(pausing.events, (std::vector<std::string>{"add 0 (Unknown)", "remove 0"}));
    // The disconnect is stamped with the clock time at that poll, not the time the gate closed.
    EXPECT_EQ(log.DisconnectTimes(), std::vector<DateTime>{reopened});
}

TEST_F(TrackerTest, NewRowsOfOnePollAreLookedUpSideBySideInOrder) {
    // Each lookup takes 200 ms; more than one in flight shows the lookups overlap, while the
    // events must still come in table order.
    resolver.delay = 200ms;
    std::vector<MIB_TCPROW> rows;
    for (int i = 0; i < 20; ++i) {
        rows.push_back(Est(Ip(10, 0, 1, i), uint16_t(40000 + i)));
        resolver.names[Ip(10, 0, 1, i)] = "host" + std::to_string(i);
    }
    table.Push(rows);
    StartTracker();
    ASSERT_TRUE(WaitEvents(20));
    StopTracker();
    EXPECT_GT(resolver.maxInFlight.load(), 1);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(view.events[size_t(i)], "add " + std::to_string(i) + " host" + std::to_string(i));
}

TEST_F(TrackerTest, FailureInAMainThreadStepEndsTheTrackerKeepingItsRecords) {
    // The view throws on its first add, so the tracker ends with A's record kept and B never
    // added.
    view.throwOnAdd = true;
    table.Push({Est(A, 50000), Est(B, 50001)});
    StartTracker();
    ASSERT_TRUE(Eventually([&] { return tracker->Finished(); }, 20'000));
    EXPECT_EQ(tracker->ConnectionCount(), 1u);
    EXPECT_EQ(view.events.size(), 1u);
    StopTracker();  // frees the kept record
}

TEST(TrackerIds, SequenceWrapsAndSkipsMinusOne) {
    struct Case {
        int32_t id, next;
    } cases[] = {{0, 1}, {2147483646, 2147483647}, {2147483647, INT32_MIN}, {INT32_MIN, INT32_MIN + 1},
                 {-3, -2}, {-2, 0}};
    // IdAfter adds one, wraps from INT32_MAX to INT32_MIN, and skips -1, so -2 goes to 0.
    for (const auto& c : cases) EXPECT_EQ(TQuilvaneThread::IdAfter(c.id), c.next) << c.id;
}

}  // namespace
