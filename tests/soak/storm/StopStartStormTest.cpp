// Stop/Start storm: monitoring stopped and started again and again while
// clients stay connected and a viewer keeps asking for probes and lists.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "support/Fakes.h"
#include "support/Loopback.h"
#include "udp/UdpTestSupport.h"
#include "udp/QueryClient.h"
#include "udp/SvrUdpThread.h"
#include "ui/QuilvaneForm.h"

using namespace qv;
using namespace qv::test;

namespace {

constexpr int kCycles = 100;

uint16_t FreeUdpPort() {
    RawUdp probe("0.0.0.0");
    return probe.port();
}

TEST(StopStartStorm, ListsRefillAndTheQueryPortAnswersAfterEveryStart) {
    Listener listener;
    Conn a = Open(listener, "127.0.0.2"), b = Open(listener, "127.0.0.3"), c = Open(listener, "127.0.0.4");
    const uint16_t udpPort = FreeUdpPort();
    ASSERT_NE(udpPort, 0);

    Settings settings;
    settings.Port = Port(listener.port());
    settings.TimeOut = 20;
    SteppingClock clock;
    auto form = std::make_unique<TQuilvaneForm>(settings, FormServices{SystemTcpTable(), SystemResolver(), clock});
    form->SetServerFactory(
        [udpPort](TQuilvaneForm& f) -> TThread* { return TThread::Create<TSvrUdpThread>(f, udpPort, std::string()); });

    // The viewer asks all the while, from its own thread.
    std::atomic<bool> done{false}, viewerEnded{false};
    std::atomic<int> lists{0}, probes{0};
    std::thread viewer([&] {
        QueryClient client;
        const QueryPeer peer{sock::InetAddr("127.0.0.1"), udpPort};
        while (!done) {
            if (FetchList(client, peer, 100).status == ListResult::Complete) ++lists;
            if (!ProbePeers(client, {peer}, 100).empty()) ++probes;
        }
        viewerEnded = true;
    });

    form->SetAppMode(true);
    for (int i = 0; i < kCycles; ++i) {
        ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 3; }, 20'000)) << "cycle " << i;
        // The new server answers once the previous one has let the port go.
        const int seen = probes.load();
        ASSERT_TRUE(Eventually([&] { return probes.load() > seen; }, 20'000)) << "no answer in cycle " << i;
        form->actStop.Execute();
        ASSERT_EQ(form->lvConnections.Count(), 0u) << "cycle " << i;
        ASSERT_EQ(form->StatusText(), "0 current connections");
        form->actStart.Execute();
    }
    ASSERT_TRUE(Eventually([&] { return form->lvConnections.Count() == 3; }, 20'000));
    done = true;
    // Its last requests are answered on the main thread: keep serving.
    EXPECT_TRUE(Eventually([&] { return viewerEnded.load(); }, 20'000));
    viewer.join();
    form->Shutdown();
    form.reset();
    EXPECT_TRUE(TThread::JoinEndingWorkers(20'000));
    EXPECT_GT(lists.load(), 0);
}

}  // namespace
