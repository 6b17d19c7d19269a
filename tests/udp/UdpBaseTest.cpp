// The UDP endpoint thread on real loopback sockets.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <vector>

#include "UdpTestSupport.h"
#include "udp/UdpBase.h"

#if defined(__linux__)
#include <sys/socket.h>
#endif

using namespace qv;
using namespace qv::test;

namespace {

// Seconds of processor time the whole process used so far; nothing where
// the system's clock() is not a processor clock.
std::optional<double> ProcessCpuSeconds() {
#if defined(__linux__)
    // CLOCK_PROCESS_CPUTIME_ID counts the processor time of every thread in the process, so time
    // spent by the endpoint's own thread is included.
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    // Seconds and nanoseconds are joined into one number; for example, 2 s and 500000000 ns give
    // 2.5.
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
#else
    // Without a process clock the callers get nothing and skip their spin checks.
    return std::nullopt;
#endif
}

// Serves the main thread for `ms` and tells how much processor time the
// process used meanwhile: a spinning endpoint uses about all of it.
std::optional<double> CpuWhileServing(int ms) {
    const auto before = ProcessCpuSeconds();
    PumpFor(ms);
    const auto after = ProcessCpuSeconds();
    // Both readings are needed for a difference; if either is absent, the caller's CPU assertion
    // is skipped.
    if (!before || !after) return std::nullopt;
    return *after - *before;
}

// Echoes every datagram back and records what its read handler saw.
class EchoEndpoint : public TCustomUdpThread {
public:
    using TCustomUdpThread::TCustomUdpThread;

    int reads = 0;                  // main thread only
    std::vector<int> recvResults;   // main thread only
    // Stays false for good once any call runs off the main thread, because each call ANDs into the
    // earlier result.
    bool allOnMainThread = true;
    // A test sets this before sending, so the next DoRead throws before receiving anything.
    bool throwInRead = false;

protected:
    // Counts the call, sizes a buffer by DataSize(), receives one datagram, records what Recv
    // returned and echoes the same bytes back with Send. The first test expects that echo to reach
    // the datagram's sender.
    void DoRead() override {
        ++reads;
        allOnMainThread = allOnMainThread && MainThread::IsCurrent();
        // Throwing here, before Recv, lets a test check that a failing handler ends the thread.
        if (throwInRead) throw std::runtime_error("read handler failed");
        std::string buf(size_t(DataSize()), '\0');
        const int got = Recv(buf.data(), int(buf.size()));
        recvResults.push_back(got);
        // Only a positive count is echoed; zero or a negative result sends nothing back.
        if (got > 0) Send(buf.data(), got);
    }
};

class UdpEndpointTest : public ::testing::Test {
protected:
    // The test thread becomes the main thread that DoRead is expected to run on while the test
    // waits.
    void SetUp() override { MainThread::Adopt(); }
    void TearDown() override {
        // The endpoint is deleted before ending workers are joined, with the same 20'000 the
        // helpers use as a timeout.
        endpoint.reset();
        TThread::JoinEndingWorkers(20'000);
    }
    // A running server on a free port.
    EchoEndpoint& StartServer(uint16_t port = 0) {
        // Port 0 lets the system pick a free port, and an empty host makes a server that, per the
        // role table, binds at once to any local address.
        endpoint.reset(TThread::Create<EchoEndpoint>(port, ""));
        return *endpoint;
    }

    std::unique_ptr<EchoEndpoint> endpoint;
};

// Two senders on different loopback addresses each get their own datagram back; the test is
// skipped where the system reports every loopback sender as 127.0.0.1.
TEST_F(UdpEndpointTest, ServerAnswersEachDatagramAtItsSourceOnAnyLocalAddress) {
    SKIP_UNLESS_LOOPBACK_SOURCES_KEPT_APART();
    EchoEndpoint& e = StartServer();
    const uint16_t port = e.BoundPort();
    ASSERT_NE(port, 0);
    RawUdp a("127.0.0.1"), b("127.0.0.2");
    a.SendTo(port, "hello", "127.0.0.1");
    b.SendTo(port, "world", "127.0.0.2");

    SockAddrIn from;
    EXPECT_EQ(NextDatagram(a, 20'000, &from), "hello");
    // The reply's source port must be the server's port, so the reply comes from the bound socket
    // itself.
    EXPECT_EQ(NetToHost16(from.sin_port), port);
    EXPECT_EQ(NextDatagram(b), "world");
    EXPECT_EQ(e.reads, 2);
    EXPECT_TRUE(e.allOnMainThread);
    // The last sender is remembered whole: family, port and address.
    EXPECT_EQ(e.FromAddr().sin_family, kAfInet);
    EXPECT_EQ(e.FromAddr().sin_addr, Addr("127.0.0.2"));
    EXPECT_EQ(NetToHost16(e.FromAddr().sin_port), b.port());
}

// Both datagrams wait before any serving. The results {5, 6} are the lengths of "first" and
// "second", which shows that each pass reads exactly one datagram, in arrival order.
TEST_F(UdpEndpointTest, TwoWaitingDatagramsAreHandledOnePerPassInOrder) {
    EchoEndpoint& e = StartServer();
    RawUdp a;
    a.SendTo(e.BoundPort(), "first");
    a.SendTo(e.BoundPort(), "second");
    EXPECT_EQ(NextDatagram(a), "first");
    EXPECT_EQ(NextDatagram(a), "second");
    EXPECT_EQ(e.recvResults, (std::vector<int>{5, 6}));
}

TEST_F(UdpEndpointTest, EmptyDatagramNeverReachesTheHandlerNorHoldsUpWhatFollows) {
    EchoEndpoint& e = StartServer();
    RawUdp a;
    a.SendTo(e.BoundPort(), "");
    // Readable with nothing to read must neither spin nor wedge the queue
    // (Linux reports only the first datagram's size).
    if (const auto cpu = CpuWhileServing(1500)) {
        EXPECT_LT(*cpu, 0.5) << "the endpoint spins";
    }
    // No read means the zero-byte datagram was taken off the queue without calling DoRead.
    EXPECT_EQ(e.reads, 0);
    a.SendTo(e.BoundPort(), "x");
    EXPECT_EQ(NextDatagram(a), "x");
    EXPECT_EQ(e.reads, 1);
    EXPECT_EQ(e.recvResults, (std::vector<int>{1}));
    // Exactly one echo came back; nothing was sent for the empty datagram.
    EXPECT_FALSE(a.HasData());
}

TEST_F(UdpEndpointTest, ServerWhosePortIsHeldRetriesTheBindWithoutSpinning) {
    auto holder = std::make_unique<RawUdp>("0.0.0.0");
    const uint16_t port = holder->port();
    EchoEndpoint& e = StartServer(port);
    EXPECT_FALSE(e.Bound());
    if (const auto cpu = CpuWhileServing(1500)) {
        EXPECT_LT(*cpu, 0.5) << "the endpoint spins";
    }
    EXPECT_FALSE(e.Bound());

    // Releasing the port must let a later bind attempt succeed within the wait.
    holder.reset();
    ASSERT_TRUE(Eventually([&] { return e.Bound(); }, 20'000));
    RawUdp a;
    a.SendTo(port, "served");
    EXPECT_EQ(NextDatagram(a), "served");
}

TEST_F(UdpEndpointTest, TerminateEndsTheIdleLoopWithoutAReadAndFreeingClosesTheSocket) {
    // A raw pointer is used, because after SetFreeOnTerminate the endpoint frees itself and the
    // test no longer owns it.
    EchoEndpoint* e = TThread::Create<EchoEndpoint>(uint16_t(0), std::string());
    const uint16_t port = e->BoundPort();
    ASSERT_NE(port, 0);
    const auto start = std::chrono::steady_clock::now();
    // Terminate is called before handing over ownership; after the next line, `e` must not be used
    // again.
    e->Terminate();
    e->SetFreeOnTerminate(true);  // from here on `e` may be gone at any moment
    // The endpoint frees itself and its port with it, within about a second.
    ASSERT_TRUE(Eventually(
        [&] {
            try {
                // RawUdp throws runtime_error when its bind fails, so this succeeds only once the
                // endpoint's socket on `port` is closed.
                RawUdp again("0.0.0.0", port);
                return true;
            } catch (const std::runtime_error&) {
                return false;
            }
        },
        20'000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    // A true result means every ending worker was joined within the timeout.
    EXPECT_TRUE(TThread::JoinEndingWorkers(20'000));
}

TEST_F(UdpEndpointTest, AnExceptionInTheReadHandlerEndsTheThreadQuietly) {
    EchoEndpoint& e = StartServer();
    e.throwInRead = true;
    RawUdp a;
    a.SendTo(e.BoundPort(), "boom");
    // Finished becomes true after the throw, and a single read shows the handler ran exactly once.
    ASSERT_TRUE(Eventually([&] { return e.Finished(); }));
    EXPECT_EQ(e.reads, 1);
}

// Roles by host text; the endpoints are not started.
struct RoleCase {
    const char* host;
    uint32_t addr;  // expected configured address, network byte order
    // Whether SO_BROADCAST is expected to be on.
    bool broadcast;
    // Whether the constructor alone has already bound the socket.
    bool bound;
};

// Makes gtest show the host text, not raw bytes, in failure messages.
void PrintTo(const RoleCase& c, std::ostream* os) { *os << "'" << c.host << "'"; }

// The index must be below 4, matching the four Values in the instantiation below, in the same
// order.
std::string RoleName(size_t index) {
    static const char* const kNames[] = {"EmptyHost", "BroadcastAddress", "ComputerName", "Address"};
    return kNames[index];
}

class UdpEndpointRoleTest : public ::testing::TestWithParam<RoleCase> {};

TEST_P(UdpEndpointRoleTest, HostTextChoosesTheRole) {
    const RoleCase& c = GetParam();
    // Built directly rather than through Create, so no thread runs and only the constructor's
    // setup is checked.
    EchoEndpoint e(0, c.host);
    ASSERT_NE(e.Socket(), INVALID_SOCKET);
    EXPECT_EQ(e.Addr().sin_family, kAfInet);
    EXPECT_EQ(e.Addr().sin_addr, c.addr);
    EXPECT_EQ(e.Bound(), c.bound);
#if defined(__linux__)
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(getsockopt(int(e.Socket()), SOL_SOCKET, SO_BROADCAST, &on, &len), 0);
    EXPECT_EQ(on != 0, c.broadcast);
#endif
}

// An empty host gives a server on any address that is bound at once. A broadcast address or a name
// gives kInaddrNone with broadcast on and no bind. A dotted address is stored as is, with neither
// broadcast nor bind.
INSTANTIATE_TEST_SUITE_P(Roles, UdpEndpointRoleTest,
                         ::testing::Values(RoleCase{"", 0, false, true},
                                           RoleCase{"255.255.255.255", kInaddrNone, true, false},
                                           RoleCase{"some-computer-name", kInaddrNone, true, false},
                                           RoleCase{"127.0.0.1", HostToNet32(0x7F000001), false, false}),
                         [](const auto& info) { return RoleName(info.index); });

struct SplitCase {
    int length;
    std::vector<int> pieces;
};

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.length << " bytes"; }

class UdpSendSplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(UdpSendSplitTest, SendGoesOutInPiecesOfAtMost8192Bytes) {
    const SplitCase& c = GetParam();
    RawUdp receiver;
    // A client aimed at the receiver's port on 127.0.0.1.
    EchoEndpoint client(receiver.port(), "127.0.0.1");
    std::string data(size_t(c.length), '\0');
    // The bytes vary with position, so the joined comparison checks the order of the pieces as
    // well as their sizes.
    for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + i / 251);

    EXPECT_EQ(client.Send(data.data(), c.length), c.length);
    std::vector<int> sizes;
    std::string joined;
    while (auto d = NextDatagram(receiver, 2'000)) {
        sizes.push_back(int(d->size()));
        joined += *d;
        // Stopping at the expected count keeps a correct run from waiting 2 s for one more
        // datagram.
        if (sizes.size() == c.pieces.size()) break;
    }
    EXPECT_EQ(sizes, c.pieces);
    EXPECT_EQ(joined, data);
    EXPECT_FALSE(receiver.HasData());
}

// 20000 splits as 8192 + 8192 + 3616; a zero-length send still produces one empty datagram.
INSTANTIATE_TEST_SUITE_P(Lengths, UdpSendSplitTest,
                         ::testing::Values(SplitCase{0, {0}}, SplitCase{100, {100}}, SplitCase{8191, {8191}},
                                           SplitCase{8192, {8192}}, SplitCase{8193, {8192, 1}},
                                           SplitCase{20000, {8192, 8192, 3616}}),
                         [](const auto& info) { return "Length" + std::to_string(info.param.length); });

// With no sender recorded yet, a server has nowhere to send; both a short length and a length that
// would be split return SOCKET_ERROR.
TEST(UdpEndpointSend, ServerWithNoSenderYetFailsWithSocketError) {
    EchoEndpoint server(0, "");
    const std::string data(20000, 'x');
    EXPECT_EQ(server.Send(data.data(), 4), SOCKET_ERROR);
    EXPECT_EQ(server.Send(data.data(), 20000), SOCKET_ERROR);
}

}  // namespace
