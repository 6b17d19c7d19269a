// Monitoring keeps going when the log file or the name service misbehaves.
#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

#ifdef __linux__
// Root writes to a read-only file regardless. Threads take their
// capabilities from the thread that makes them, so dropping the override from
// this thread's effective set holds for the tracker made afterwards; the
// permitted set keeps it, so the destructor can raise it again.
class NoFileOverride {
public:
    NoFileOverride() {
        if (!Get(saved)) return;
        __user_cap_data_struct lowered[2] = {saved[0], saved[1]};
        lowered[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        dropped = Set(lowered);
    }
    ~NoFileOverride() {
        if (dropped) Set(saved);
    }
    bool Holds() const { return dropped || geteuid() != 0; }

private:
    static bool Get(__user_cap_data_struct* d) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capget, &h, d) == 0;
    }
    static bool Set(__user_cap_data_struct* d) {
        __user_cap_header_struct h{_LINUX_CAPABILITY_VERSION_3, 0};
        return syscall(SYS_capset, &h, d) == 0;
    }
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
};
#else
class NoFileOverride {
public:
    bool Holds() const { return true; }
};
#endif

// Whether this thread is refused a read-only file. Not so under wine run as
// root, where the file's mode is all a read-only file is.
bool ReadOnlyBinds(TempFolder& folder) {
    const std::string probe = folder.File("read-only-probe");
    WriteFileBytes(probe, "");
    std::filesystem::permissions(probe, std::filesystem::perms::owner_read);
    const bool refused = !std::ofstream(probe, std::ios::app).is_open();
    std::filesystem::permissions(probe, std::filesystem::perms::owner_all);
    return refused;
}

// The log breaks while a connection is live and mends two polls later: the
// connect entry written meanwhile is lost, the file is never created, and
// everything after the mend reaches the file.
struct LogFault {
    const char* name;
    bool fileStays;  // the broken log is still there (else it must not be made)
    void (*Break)(const std::string& log, TempFolder& folder);
    void (*Mend)(const std::string& log, TempFolder& folder);
};

const LogFault kLogFaults[] = {
    {"RemovedThenReplaced", false, [](const std::string& log, TempFolder&) { std::filesystem::remove(log); },
     [](const std::string& log, TempFolder& folder) {
         // Another file put in its place, as log rotation does.
         const std::string fresh = folder.File("fresh.log");
         WriteFileBytes(fresh, "");
         std::filesystem::rename(fresh, log);
     }},
    {"MadeReadOnlyThenWritable", true,
     [](const std::string& log, TempFolder&) {
         std::filesystem::permissions(log, std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
     },
     [](const std::string& log, TempFolder&) {
         std::filesystem::permissions(log, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
     }},
};

void PrintTo(const LogFault& f, std::ostream* os) { *os << f.name; }

class LogFaultTest : public FaultsTest, public ::testing::WithParamInterface<LogFault> {};

TEST_P(LogFaultTest, MonitoringGoesOnAndOnlyTheEntryWithNowhereToGoIsLost) {
    const NoFileOverride asUser;
    ASSERT_TRUE(asUser.Holds()) << "cannot drop the file permission override";
    if (GetParam().fileStays && !ReadOnlyBinds(folder)) GTEST_SKIP() << "read-only files are writable here";
    FakeResolver resolver;
    table.Push({Est(A, 1)});
    Start(resolver);
    ASSERT_TRUE(Eventually([&] { return view.live.size() == 1; }));
    ASSERT_TRUE(Eventually([&] { return ReadAll(settings.LogFile).find("10.0.0.1") != std::string::npos; }));

    GetParam().Break(settings.LogFile, folder);
    Show({Est(A, 1), Est(B, 2)});  // the entry has nowhere to go
    ASSERT_EQ(std::filesystem::exists(settings.LogFile), GetParam().fileStays) << "the log must never be created";
    EXPECT_EQ(Count(ReadAll(settings.LogFile), "10.0.0.2"), 0u) << "written to a read-only file";

    GetParam().Mend(settings.LogFile, folder);
    Show({Est(A, 1), Est(B, 2), Est(C, 3)});
    Show({Est(C, 3)});

    EXPECT_EQ(view.live.size(), 1u) << "tracking goes on whatever the log does";
    const std::string after = ReadAll(settings.LogFile);
    EXPECT_EQ(Count(after, "Connect: IP Address - 10.0.0.3"), 1u) << after;
    EXPECT_EQ(Count(after, "Disconnect: IP Address - 10.0.0.1"), 1u) << after;
    EXPECT_EQ(Count(after, "Disconnect: IP Address - 10.0.0.2"), 1u) << after;
    EXPECT_EQ(Count(after, "Connect: IP Address - 10.0.0.2"), 0u) << "its connect entry was lost";
}

INSTANTIATE_TEST_SUITE_P(Log, LogFaultTest, ::testing::ValuesIn(kLogFaults),
                         [](const auto& info) { return std::string(info.param.name); });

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
