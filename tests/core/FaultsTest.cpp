// Monitoring keeps going when the log file or the name service misbehaves.
#include <gtest/gtest.h>

#include <filesystem>

#include "TempFolder.h"
#include "core/ConnectionTracker.h"
#include "support/Fakes.h"

using namespace qv;
using namespace qv::test;
using namespace std::chrono_literals;

namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class FaultsTest : public ::testing::Test {
protected:
    FaultsTest() {
        settings.Port = Port(4100);
        settings.TimeOut = 5;
        settings.LogFile = folder.File("quilvane.log");
        WriteFileBytes(settings.LogFile, "");
    }
    ~FaultsTest() override {
        if (!tracker) return;
        tracker->Terminate();
        gate->Release();
        tracker->WaitFor();
    }
    void Start(Resolver& r) {
        tracker.reset(TThread::Create<TQuilvaneThread>(gate, TrackerEnv{settings, table, r, clock, log, view}));
    }
    // Shows `rows` to the tracker and waits until a whole poll has run on them.
    void Show(std::vector<MIB_TCPROW> rows) {
        const size_t live = rows.size();
        table.Push(std::move(rows));
        ASSERT_TRUE(Eventually([&] { return view.live.size() == live; }));
        const uint64_t from = tracker->PollCount();
        ASSERT_TRUE(Eventually([&] { return tracker->PollCount() >= from + 2; }));
    }

    TempFolder folder;
    Settings settings;
    ScriptedTable table;
    SteppingClock clock;
    ConnectionLog log{settings};
    RecordingView view;
    std::shared_ptr<TPauseGate> gate = std::make_shared<TPauseGate>();
    std::unique_ptr<TQuilvaneThread> tracker;
};

const uint32_t A = Ip(10, 0, 0, 1), B = Ip(10, 0, 0, 2), C = Ip(10, 0, 0, 3);

TEST_F(FaultsTest, LogFileRemovedThenReplacedWhileRunning) {
    FakeResolver resolver;
    table.Push({Est(A, 1)});
    Start(resolver);
    ASSERT_TRUE(Eventually([&] { return view.live.size() == 1; }));

    std::filesystem::remove(settings.LogFile);
    Show({Est(A, 1), Est(B, 2)});  // no file: the entry has nowhere to go
    EXPECT_FALSE(std::filesystem::exists(settings.LogFile)) << "the log must never be created";

    // Another file put in its place (as log rotation does) gets what follows.
    const std::string fresh = folder.File("fresh.log");
    WriteFileBytes(fresh, "");
    std::filesystem::rename(fresh, settings.LogFile);
    Show({Est(A, 1), Est(B, 2), Est(C, 3)});
    Show({Est(C, 3)});

    EXPECT_EQ(view.live.size(), 1u) << "tracking goes on whatever the log does";
    const std::string after = ReadAll(settings.LogFile);
    EXPECT_EQ(Count(after, "Connect: IP Address - 10.0.0.3"), 1u) << after;
    EXPECT_EQ(Count(after, "Disconnect: IP Address - 10.0.0.1"), 1u) << after;
    EXPECT_EQ(Count(after, "Disconnect: IP Address - 10.0.0.2"), 1u) << after;
    EXPECT_EQ(Count(after, "10.0.0.2, Host Name - (Unknown)\r\n\r\n\r\n"), 1u) << "its connect entry was lost";
}

TEST_F(FaultsTest, ResolverThatThrowsGivesUnknown) {
    struct Throwing : Resolver {
        std::optional<std::string> ReverseLookup(uint32_t) override { throw std::runtime_error("resolver down"); }
    } throwing;
    table.Push({Est(A, 1), Est(B, 2)});  // two new rows: looked up side by side
    Start(throwing);
    ASSERT_TRUE(Eventually([&] { return view.live.size() == 2; }));
    table.Push({Est(A, 1), Est(B, 2), Est(C, 3)});  // one new row: looked up in place
    ASSERT_TRUE(Eventually([&] { return view.live.size() == 3; }));
    for (auto* c : view.live) EXPECT_EQ(c->HostName, "(Unknown)");
}

TEST_F(FaultsTest, HangingResolverNeverHoldsTheMainThread) {
    FakeResolver slow;
    slow.delay = 1500ms;
    table.Push({Est(A, 1)});
    Start(slow);
    // While the lookup hangs, the main thread keeps serving other work.
    std::atomic<bool> served{false};
    std::thread other([&] { MainThread::Post([&] { served = true; }); });
    other.join();
    ASSERT_TRUE(Eventually([&] { return served.load(); }, 1000));
    EXPECT_TRUE(view.live.empty()) << "listed before its lookup ended";
    ASSERT_TRUE(Eventually([&] { return view.live.size() == 1; }));
}

}  // namespace
