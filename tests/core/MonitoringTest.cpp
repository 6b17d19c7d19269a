#include <gtest/gtest.h>

#include <atomic>

#include "core/Monitoring.h"
#include "platform/MainThread.h"
#include "support/Fakes.h"

using namespace qv;
using namespace qv::test;

namespace {

std::atomic<int> gServersAlive{0};

// Stands in for the query server: runs until told to end.
class IdleServer : public TThread {
public:
    IdleServer() { ++gServersAlive; }
    ~IdleServer() override {
        EndAndWait();
        --gServersAlive;
    }

protected:
    void Execute() override {
        while (SleepFor(1000)) {
        }
    }
};

class MonitoringTest : public ::testing::Test {
protected:
    MonitoringTest() {
        settings.Port = Port(4100);
        settings.TimeOut = 5;
        table.Push({Est(Ip(10, 0, 0, 7), 50000), Est(Ip(10, 0, 0, 8), 50001)});
    }
    std::unique_ptr<Monitoring> Make(int watchMs = WATCH_INTERVAL) {
        return std::make_unique<Monitoring>(
            TrackerEnv{settings, table, resolver, clock, log, view},
            [] { return TThread::Create<IdleServer>(); }, watchMs);
    }
    bool WaitLive(size_t n) {
        return Eventually([&] { return view.live.size() == n; }, 20'000);
    }

    Settings settings;
    ScriptedTable table;
    FakeResolver resolver;
    SteppingClock clock;
    RecordingLog log{settings};
    RecordingView view;
};

TEST_F(MonitoringTest, StartStopStartReportsLiveConnectionsAgainFromIdZero) {
    auto m = Make();
    m->Start();
    EXPECT_TRUE(m->Running());
    ASSERT_TRUE(WaitLive(2));
    m->Start();  // while running: nothing
    m->Stop();
    EXPECT_FALSE(m->Running());
    EXPECT_TRUE(view.live.empty());
    EXPECT_EQ(view.events.back(), "cleared");
    m->Stop();  // while stopped: nothing
    EXPECT_EQ(std::count(view.events.begin(), view.events.end(), "cleared"), 1);

    m->Start();
    ASSERT_TRUE(WaitLive(2));
    m->Stop();
    const std::vector<std::string> expected{"add 0 (Unknown)", "add 1 (Unknown)", "cleared",
                                            "add 0 (Unknown)", "add 1 (Unknown)", "cleared"};
    EXPECT_EQ(view.events, expected);
    // No disconnect entry for connections live at Stop.
    EXPECT_EQ(log.Entries(), (std::vector<std::string>{"connect 0", "connect 1", "connect 0", "connect 1"}));
    EXPECT_TRUE(TThread::JoinEndingWorkers(20'000));
    EXPECT_EQ(gServersAlive.load(), 0) << "query servers not freed after Stop";
}

// The count a run reports when it stops: every table read of every period,
// none lost with the tracker a Stop frees.
TEST_F(MonitoringTest, PollCountKeepsThePollsOfEndedPeriods) {
    auto m = Make();
    EXPECT_EQ(m->PollCount(), 0u);
    m->Start();
    ASSERT_TRUE(Eventually([&] { return m->PollCount() >= 3; }));
    m->Stop();
    const uint64_t first = m->PollCount();
    EXPECT_EQ(first, uint64_t(table.Reads())) << "each read of the first period, and only those";

    m->Start();
    ASSERT_TRUE(Eventually([&] { return m->PollCount() >= first + 3; }));
    m->Stop();
    EXPECT_EQ(m->PollCount(), uint64_t(table.Reads()));
    EXPECT_TRUE(TThread::JoinEndingWorkers(20'000));
}

TEST_F(MonitoringTest, FreePortPausesPollingAndHeldPortResumesIt) {
    table.portInUse = false;
    auto m = Make(/*watchMs=*/20);
    m->Start();
    // The first test runs at once and closes the gate; polling stops.
    ASSERT_TRUE(Eventually([&] { return m->ConnThread()->Gate()->IsPaused(); }, 20'000));
    PumpFor(100);
    const int reads = table.Reads();
    PumpFor(200);
    EXPECT_EQ(table.Reads(), reads) << "polled while nothing holds the port";

    table.portInUse = true;
    ASSERT_TRUE(Eventually([&] { return table.Reads() > reads + 2; }, 20'000));
    m->Stop();
}

TEST_F(MonitoringTest, StopWhileTheTrackerWaitsAtAClosedGateReturns) {
    table.portInUse = false;
    auto m = Make(/*watchMs=*/10);
    m->Start();
    ASSERT_TRUE(Eventually([&] { return m->ConnThread()->Gate()->IsPaused(); }, 20'000));
    m->Stop();  // would hang if the release did not wake the tracker
    EXPECT_FALSE(m->Running());
    EXPECT_TRUE(TThread::JoinEndingWorkers(20'000));
}

}  // namespace
