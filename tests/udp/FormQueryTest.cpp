// The query server as monitoring runs it: a real form, the Linux TCP table,
// real loopback connections, and the viewer closing one of them.
#if defined(__linux__)

#include <gtest/gtest.h>

#include <poll.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "ViewerProcess.h"
#include "platform/Clock.h"
#include "platform/Resolver.h"
#include "support/Loopback.h"
#include "udp/QueryClient.h"
#include "udp/SvrUdpThread.h"
#include "ui/QuilvaneForm.h"

using namespace qv;
using namespace qv::test;

namespace {

// Each test gets its own temporary folder, log file and UDP port. StartOn builds the form, and
// TearDown shuts it down before the folder goes.
class FormQueryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Makes the test thread the main thread, so Eventually can run the form's hand-overs on
        // it.
        MainThread::Adopt();
        // mkdtemp replaces the X's in place, so tmpl then names the created folder.
        char tmpl[] = "/tmp/quilvane-query-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        folder = tmpl;
        logPath = folder + "/quilvane.log";
        std::ofstream(logPath).flush();  // the log is appended to, never created
        {
            // Leaving the block closes the probe socket, which frees the port for every server
            // this test starts.
            RawUdp probe("0.0.0.0");  // a free port for every server of the test
            udpPort = probe.port();
        }
    }
    // Shutdown comes before the form is destroyed. Ending workers are joined before the folder,
    // and the log in it, is removed.
    void TearDown() override {
        if (form) form->Shutdown();
        form.reset();
        TThread::JoinEndingWorkers(20'000);
        std::filesystem::remove_all(folder);
    }
    // Port() swaps the bytes into the order a TCP row holds. Every start of monitoring calls the
    // factory, which makes a new query server on the same udpPort.
    void StartOn(uint16_t tcpPort) {
        settings.Port = Port(tcpPort);
        settings.TimeOut = 50;
        settings.LogFile = logPath;
        settings.ComputerName = "TESTPC";
        form = std::make_unique<TQuilvaneForm>(settings, FormServices{SystemTcpTable(), SystemResolver(), SystemClock()});
        form->SetServerFactory([this](TQuilvaneForm& f) -> TThread* {
            return TThread::Create<TSvrUdpThread>(f, udpPort, std::string());
        });
        form->SetAppMode(true);
    }
    // Reads the whole log as it is now, bytes unchanged.
    std::string Log() {
        std::ifstream in(logPath, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // True when exactly one peer, the form's query server, answered the probe within timeoutMs.
    // The client runs off the main thread.
    bool Probe(int timeoutMs) {
        const QueryPeer peer{Addr("127.0.0.1"), udpPort};
        return OffMain([&] {
                   QueryClient c;
                   return ProbePeers(c, {peer}, timeoutMs);
               }).size() == 1;
    }

    std::string folder, logPath;
    uint16_t udpPort = 0;
    Settings settings;
    std::unique_ptr<TQuilvaneForm> form;
};

TEST_F(FormQueryTest, CloseByIdResetsThePeerAndTheNextPollLogsIt) {
    Listener listener;
    Conn a = Open(listener, "127.0.0.2"), b = Open(listener, "127.0.0.3");
    StartOn(listener.port());
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 2; }));

    // The list must match the screen row for row: address, host and time in the same order.
    const ListResult list = OffMain([&] {
        QueryClient c;
        return FetchList(c, {Addr("127.0.0.1"), udpPort}, 5'000);
    });
    ASSERT_EQ(list.status, ListResult::Complete);
    ASSERT_EQ(list.lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(list.lines[i].Ip, form->lvConnections.Row(i).Caption);
        EXPECT_EQ(list.lines[i].Host, form->lvConnections.Row(i).SubItems[0]);
        EXPECT_EQ(list.lines[i].Time, form->lvConnections.Row(i).SubItems[1]);
    }
    const auto closed = std::find_if(list.lines.begin(), list.lines.end(),
                                     [](const ListLine& l) { return l.Ip == "127.0.0.2"; });
    ASSERT_NE(closed, list.lines.end());

    const ViewerRun r = RunViewer({"close", "127.0.0.1", std::to_string(closed->Id), "--port", std::to_string(udpPort)});
    EXPECT_EQ(r.exitCode, 0) << r.err;

    // The dropped connection's client must see a reset, not an orderly close: poll reports it
    // readable and recv fails with ECONNRESET.
    pollfd p{a.client.fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10'000), 1) << "the dropped connection's peer heard nothing";
    char byte;
    EXPECT_EQ(recv(a.client.fd(), &byte, 1, 0), -1);
    EXPECT_EQ(errno, ECONNRESET);

    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 1; }));
    EXPECT_EQ(form->lvConnections.Row(0).Caption, "127.0.0.3");
    ASSERT_TRUE(Eventually([&] { return Log().find("Disconnect") != std::string::npos; }));
    const std::string log = Log();
    const size_t entry = log.find("Disconnect");
    EXPECT_NE(log.find("127.0.0.2", entry), std::string::npos) << log;
    EXPECT_EQ(log.find("127.0.0.3", entry), std::string::npos) << log;
}

// actStop being enabled after Start shows monitoring runs again. Up to twenty 1-second probes give
// the new server time to bind.
TEST_F(FormQueryTest, StopThenStartWithinASecondStillAnswers) {
    Listener listener;
    StartOn(listener.port());
    ASSERT_TRUE(Probe(5'000));
    form->actStop.Execute();
    form->actStart.Execute();
    ASSERT_TRUE(form->actStop.Enabled);
    // The previous server holds the port until its current wait ends; the
    // new one keeps trying to bind and then serves.
    bool answered = false;
    for (int i = 0; i < 20 && !answered; ++i) answered = Probe(1'000);
    EXPECT_TRUE(answered);
}

// After Stop, a 2.5-second probe must go unanswered.
TEST_F(FormQueryTest, StoppedMonitorDoesNotAnswer) {
    Listener listener;
    StartOn(listener.port());
    ASSERT_TRUE(Probe(5'000));
    form->actStop.Execute();
    EXPECT_FALSE(Probe(2'500));
}

}  // namespace

#endif
