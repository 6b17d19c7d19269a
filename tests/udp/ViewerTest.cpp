// quilvane-query, run as a process against servers on loopback.
#if defined(__linux__)

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "ViewerProcess.h"
#include "udp/SvrUdpThread.h"

using namespace qv;
using namespace qv::test;

namespace {

// The fixed time that every expected "Mon Jan 05 10:20:30 2004" below comes from.
const DateTime kTime{2004, 1, 5, 10, 20, 30, 0};

class ViewerTest : public ::testing::Test {
protected:
    void SetUp() override { MainThread::Adopt(); }
    void TearDown() override {
        server.reset();
        TThread::JoinEndingWorkers(20'000);
    }
    // Records live in a deque because emplace_back on a deque keeps earlier elements in place, so
    // the pointers handed to lvConnections stay valid.
    void AddRow(uint32_t remote, std::string host, int32_t id) {
        TConnectionInfo& c = records.emplace_back();
        c.Row = {MIB_TCP_STATE_ESTAB, Ip(127, 0, 0, 1), Port(5432), remote, Port(40000)};
        c.HostName = std::move(host);
        c.ConnectTime = kTime;
        c.Id = id;
        form.lvConnections.Add(&c);
    }
    std::string StartServer() {
        server.reset(TThread::Create<TSvrUdpThread>(form, uint16_t(0), std::string()));
        return std::to_string(server->BoundPort());
    }

    FakeForm form;
    std::deque<TConnectionInfo> records;
    std::unique_ptr<TSvrUdpThread> server;
};

TEST_F(ViewerTest, ListPrintsATable) {
    AddRow(Ip(10, 0, 0, 5), "(Unknown)", 12);
    AddRow(Ip(192, 168, 100, 200), "db-client.example", 3);
    const std::string port = StartServer();
    const ViewerRun r = RunViewer({"list", "127.0.0.1", "--port", port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "IP Address       Host Name          Time Activity             Id\n"
              "10.0.0.5         (Unknown)          Mon Jan 05 10:20:30 2004  12\n"
              "192.168.100.200  db-client.example  Mon Jan 05 10:20:30 2004  3\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(ViewerTest, ListAsJsonEscapesEveryByteThatNeedsIt) {
    AddRow(Ip(10, 0, 0, 5), "(Unknown)", 12);
    AddRow(Ip(10, 0, 0, 6), "caf\xE9 \"q\" \\ \t\x01", -1);
    const std::string port = StartServer();
    // Options may come before the command and may use the --port=value form.
    const ViewerRun r = RunViewer({"--json", "--port=" + port, "list", "127.0.0.1"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "[\n"
              "  {\"ip\": \"10.0.0.5\", \"host\": \"(Unknown)\", \"time\": \"Mon Jan 05 10:20:30 2004\", \"id\": 12},\n"
              "  {\"ip\": \"10.0.0.6\", \"host\": \"caf\\u00e9 \\\"q\\\" \\\\ \\t\\u0001\", "
              "\"time\": \"Mon Jan 05 10:20:30 2004\", \"id\": 4294967295}\n"
              "]\n");
}

TEST_F(ViewerTest, EmptyListIsAnAnswerToo) {
    const std::string port = StartServer();
    ViewerRun r = RunViewer({"list", "127.0.0.1", "--port", port, "--json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    r = RunViewer({"list", "127.0.0.1", "--port", port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // With no rows, the widths come from the headers alone, still with two-space gaps.
    EXPECT_EQ(r.out, "IP Address  Host Name  Time Activity  Id\n");
}

TEST_F(ViewerTest, ProbeAndClose) {
    AddRow(Ip(10, 0, 0, 5), "(Unknown)", 12);
    const std::string port = StartServer();
    ViewerRun r = RunViewer({"probe", "127.0.0.1", "--port", port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "127.0.0.1 (127.0.0.1:" + port + "): monitor running\n");

    r = RunViewer({"close", "127.0.0.1", "12", "--port", port});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "close request for id 12 delivered to 127.0.0.1\n");
    // The close request must drop exactly one connection, the one with id 12.
    ASSERT_EQ(form.table.Dropped().size(), 1u);
    EXPECT_TRUE(SameConnection(form.table.Dropped()[0], records[0].Row));
}

TEST_F(ViewerTest, NothingAnsweringIsExitCodeOneWithOneLine) {
    // A bound socket that never reads, so every request goes unanswered.
    RawUdp silent("0.0.0.0");
    const std::string port = std::to_string(silent.port());
    for (const char* cmd : {"probe", "list"}) {
        const ViewerRun r = RunViewer({cmd, "127.0.0.1", "--port", port, "--timeout", "0.3"});
        EXPECT_EQ(r.exitCode, 1) << cmd;
        EXPECT_EQ(r.err, "quilvane-query: no answer from 127.0.0.1 within 0.3 s\n") << cmd;
        EXPECT_EQ(r.out, "") << cmd;
    }
    // close also ends with exit code 1 when nothing answers; its message is not checked here.
    const ViewerRun r = RunViewer({"close", "127.0.0.1", "1", "--port", port, "--timeout", "0.3"});
    EXPECT_EQ(r.exitCode, 1);
}

// A monitor that answers list requests with a scripted reply.
class FakeMonitor {
public:
    // thread_ is declared last, so the serving thread starts only after sock_, reply_ and stop_
    // are constructed.
    explicit FakeMonitor(std::vector<std::string> listReply)
        : reply_(std::move(listReply)), thread_([this] { Serve(); }) {}
    // Serve notices stop_ within one 50 ms wait, so the join returns promptly.
    ~FakeMonitor() {
        stop_ = true;
        thread_.join();
    }
    std::string port() const { return std::to_string(sock_.port()); }

private:
    void Serve() {
        while (!stop_) {
            if (sock::WaitReadable(sock_.socket(), 50) <= 0) continue;
            SockAddrIn from;
            const auto d = sock_.TryRecv(&from);
            // Datagrams shorter than the four-byte request code are ignored.
            if (!d || d->size() < 4) continue;
            const uint16_t to = NetToHost16(from.sin_port);
            // Each scripted piece goes out as its own datagram to the requester's port on
            // 127.0.0.1.
            if (GetUint32(d->data()) == QRY_LIST)
                for (const std::string& piece : reply_) sock_.SendTo(to, piece);
            if (GetUint32(d->data()) == QRY_PROBE) sock_.SendTo(to, EncodeCode(QRY_PROBE_REPLY));
        }
    }
    RawUdp sock_{"127.0.0.1"};
    std::vector<std::string> reply_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(ViewerTest, IncompleteListsAreExitCodeOne) {
    // The line is 16 bytes: 8 for the address, three 0x84 separators, "h", "t", "1" and CR LF. The
    // literal is split so that "1" is not read as part of the \x84 escape.
    const std::string line = "10.0.0.5\x84h\x84t\x84" "1\r\n";
    {
        // The end marker claims 100 bytes, but only 16 are sent.
        FakeMonitor wrongLength({line, EncodeListEnd(100)});
        const ViewerRun r = RunViewer({"list", "127.0.0.1", "--port", wrongLength.port(), "--timeout", "0.5"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "quilvane-query: incomplete list from 127.0.0.1: 16 of 100 bytes arrived\n");
        EXPECT_EQ(r.out, "");
    }
    {
        FakeMonitor noEnd({line});
        const ViewerRun r = RunViewer({"list", "127.0.0.1", "--port", noEnd.port(), "--timeout", "0.5"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "quilvane-query: incomplete list from 127.0.0.1: 16 bytes arrived, but no end marker\n");
    }
    {
        // Two lines make 32 bytes, matching the end marker, so the list is accepted.
        FakeMonitor complete({line, line, EncodeListEnd(32)});
        const ViewerRun r = RunViewer({"list", "127.0.0.1", "--port", complete.port(), "--json"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, "[\n  {\"ip\": \"10.0.0.5\", \"host\": \"h\", \"time\": \"t\", \"id\": 1},\n"
                         "  {\"ip\": \"10.0.0.5\", \"host\": \"h\", \"time\": \"t\", \"id\": 1}\n]\n");
    }
}

// These runs need no in-process server, so the blocking runner is called directly.
TEST(ViewerUsage, WrongUsageIsExitCodeTwoWithOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"list"},
        {"list", "a", "b"},
        {"close", "127.0.0.1"},
        {"close", "127.0.0.1", "x"},
        {"close", "127.0.0.1", "4294967296"},
        {"close", "127.0.0.1", "-1"},
        {"probe"},
        {"probe", "--broadcast", "127.0.0.1"},
        {"--json", "probe", "127.0.0.1"},
        {"--broadcast", "list", "127.0.0.1"},
        {"--port", "0", "probe", "127.0.0.1"},
        {"--port", "65536", "probe", "127.0.0.1"},
        {"--port"},
        {"--timeout", "-1", "probe", "127.0.0.1"},
        {"--timeout", "soon", "probe", "127.0.0.1"},
        {"--bogus", "probe", "127.0.0.1"},
    };
    for (const auto& args : cases) {
        const ViewerRun r = RunViewerBlocking(args);
        std::string shown;
        for (const auto& a : args) shown += a + " ";
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(r.out, "") << shown;
        // rfind with position 0 only matches at the start, so this checks the prefix.
        EXPECT_EQ(r.err.rfind("quilvane-query: ", 0), 0u) << shown << r.err;
        // The usage error must be exactly one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << shown << r.err;
    }
    const ViewerRun help = RunViewerBlocking({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: quilvane-query", 0), 0u);
}

}  // namespace

#endif
