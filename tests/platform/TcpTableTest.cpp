// The Linux TCP table against real loopback connections.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/TcpTable.h"
#include "platform/linux/LinuxTcpTable.h"

namespace qv {
namespace {

uint32_t Ip(const char* text) {
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// Rows keep ports in network byte order, widened to 32 bits (Text applies ntohs to them). On a
// little-endian host, 40000 (0x9C40) becomes 0x409C.
uint32_t NetPort(uint16_t hostPort) { return htons(hostPort); }

// Sole owner of one descriptor, with -1 meaning none. It can be moved but not copied, because the
// declared move constructor suppresses copying.
class Fd {
public:
    explicit Fd(int fd = -1) : FFd(fd) {}
    Fd(Fd&& o) noexcept : FFd(o.FFd) { o.FFd = -1; }
    // Closes the descriptor it holds before taking the other one, so no descriptor leaks.
    Fd& operator=(Fd&& o) noexcept {
        Reset();
        FFd = o.FFd;
        o.FFd = -1;
        return *this;
    }
    ~Fd() { Reset(); }
    // Marks the object empty after closing, so a later Reset or the destructor does not close the
    // same number again.
    void Reset() {
        if (FFd >= 0) close(FFd);
        FFd = -1;
    }
    int Get() const { return FFd; }

private:
    int FFd;
};

// Address and port of one end of a socket, as a TCP row stores them.
struct End {
    uint32_t addr;
    uint32_t port;
};

// An accepted socket on a dual-stack listener is IPv6, and its IPv4 peer appears as a v4-mapped
// address. The last four bytes hold the IPv4 address in network order. The port is returned as
// stored, also in network order.
End LocalEnd(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof(ss);
    getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
    if (ss.ss_family == AF_INET6) {
        auto& s6 = reinterpret_cast<sockaddr_in6&>(ss);
        uint32_t last;
        std::memcpy(&last, &s6.sin6_addr.s6_addr[12], 4);
        return {last, s6.sin6_port};
    }
    auto& s4 = reinterpret_cast<sockaddr_in&>(ss);
    return {s4.sin_addr.s_addr, s4.sin_port};
}

// SO_REUSEADDR lets a chosen port be bound again while earlier connections on it linger. Port 0
// lets the kernel pick one. Returns an empty Fd if bind or listen fails.
Fd Listen4(const char* addr, uint16_t port = 0) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = Ip(addr);
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(s.Get(), 64) != 0) return Fd();
    return s;
}

// On [::] with v6only off it also takes IPv4 clients.
Fd Listen6(const in6_addr& addr, bool v6only) {
    Fd s(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int flag = v6only ? 1 : 0;
    // V6ONLY is set explicitly in both directions, so the system default does not matter.
    setsockopt(s.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &flag, sizeof(flag));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = addr;
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 || listen(s.Get(), 64) != 0) return Fd();
    return s;
}

// Binding the client to a chosen loopback address (port 0) gives each connection its own remote
// address in the table. toAddr and toPort are already in network order.
Fd Connect4(const char* from, uint32_t toAddr, uint32_t toPort) {
    Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = Ip(from);
    if (bind(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return Fd();
    sa.sin_addr.s_addr = toAddr;
    sa.sin_port = static_cast<uint16_t>(toPort);
    if (connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return Fd();
    return s;
}

Fd Connect6Loopback(uint32_t toPort) {
    Fd s(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    sa.sin6_port = static_cast<uint16_t>(toPort);
    if (connect(s.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) return Fd();
    return s;
}

// Returns an empty Fd when accept4 fails with -1.
Fd Accept(int listener) { return Fd(accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); }

// A failed Read records a test failure but still returns whatever rows were collected.
std::vector<MIB_TCPROW> ReadTable(uint32_t portHint = 0, TcpTable& table = SystemTcpTable()) {
    std::vector<MIB_TCPROW> rows;
    EXPECT_EQ(table.Read(rows, portHint), TableRead::Ok);
    return rows;
}

// The rows the tracker keeps for a port.
std::vector<MIB_TCPROW> EstablishedOn(const std::vector<MIB_TCPROW>& rows, uint32_t port) {
    // Mirrors what the tracker keeps for a port: established rows whose local port is that port.
    std::vector<MIB_TCPROW> kept;
    for (const auto& r : rows)
        if (r.dwState == MIB_TCP_STATE_ESTAB && r.dwLocalPort == port) kept.push_back(r);
    return kept;
}

MIB_TCPROW RowOf(End local, End remote, uint32_t state = MIB_TCP_STATE_ESTAB) {
    // Field order: state, local address, local port, remote address, remote port.
    return {state, local.addr, local.port, remote.addr, remote.port};
}

// Index of the row for this four-tuple, if the table has one.
std::optional<size_t> Find(const std::vector<MIB_TCPROW>& rows, const MIB_TCPROW& want) {
    // Callers compare dwState separately after a match.
    for (size_t i = 0; i < rows.size(); ++i)
        if (SameConnection(rows[i], want)) return i;
    return std::nullopt;
}

// Reads until `ok` holds for the table, for at most a few seconds.
bool TableBecomes(const std::function<bool(const std::vector<MIB_TCPROW>&)>& ok) {
    // Reads at least once, then every 10 ms for up to five seconds, because state changes reach
    // the table asynchronously.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
        if (ok(ReadTable())) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}

// Rows as text, so a mismatch shows which rows differ.
std::vector<std::string> Text(const std::vector<MIB_TCPROW>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
        char a[INET_ADDRSTRLEN], b[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &r.dwLocalAddr, a, sizeof(a));
        inet_ntop(AF_INET, &r.dwRemoteAddr, b, sizeof(b));
        out.push_back(std::to_string(r.dwState) + " " + a + ":" + std::to_string(ntohs(r.dwLocalPort)) + " " + b +
                      ":" + std::to_string(ntohs(r.dwRemotePort)));
    }
    return out;
}

// One accepted loopback connection with both of its ends.
struct Conn {
    Fd client;
    Fd server;
    End clientEnd;
    End serverEnd;
};

Conn Open(int listener, const char* from, End to) {
    // The kernel completes the handshake into the listen queue, so connect returns before accept
    // is called. Failures are EXPECTs, so the test goes on with empty ends.
    Conn c;
    c.client = Connect4(from, to.addr, to.port);
    EXPECT_GE(c.client.Get(), 0) << "connect from " << from;
    c.server = Accept(listener);
    EXPECT_GE(c.server.Get(), 0);
    c.clientEnd = LocalEnd(c.client.Get());
    c.serverEnd = LocalEnd(c.server.Get());
    return c;
}

bool HasCap(int cap) {
    // With version 3, capget fills two 32-bit words. cap/32 picks the word and cap%32 the bit;
    // CAP_NET_ADMIN (12) is bit 12 of word 0. Returns false if the call fails.
    __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &hdr, data) != 0) return false;
    return data[cap / 32].effective & (1u << (cap % 32));
}

const char* const kClientAddrs[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};

// A listener of the kind under test on 127.0.0.1 (or [::] taking IPv4
// clients), with one client from each of several loopback addresses.
struct ServerKind {
    const char* name;
    bool dualStack;
    // Tables read with a single walk unless a case asks for PerFamily.
    LinuxTcpTable::Walk walk = LinuxTcpTable::Walk::Single;
};
// Makes gtest print the case by name.
void PrintTo(const ServerKind& k, std::ostream* os) { *os << k.name; }

class TcpTableServer : public testing::TestWithParam<ServerKind> {
protected:
    std::vector<MIB_TCPROW> Read(uint32_t portHint = 0) { return ReadTable(portHint, table); }

    void SetUp() override {
        // Connections are opened and accepted in kClientAddrs order, so conns[i] is the client
        // from kClientAddrs[i].
        listener = GetParam().dualStack ? Listen6(in6addr_any, false) : Listen4("127.0.0.1");
        ASSERT_GE(listener.Get(), 0);
        port = LocalEnd(listener.Get()).port;
        for (const char* from : kClientAddrs) conns.push_back(Open(listener.Get(), from, {Ip("127.0.0.1"), port}));
    }

    LinuxTcpTable table{GetParam().walk};
    Fd listener;
    uint32_t port = 0;
    std::vector<Conn> conns;
};

TEST_P(TcpTableServer, EveryConnectionHasAnEstablishedRowAtBothEnds) {
    auto rows = Read();
    // The starting values are neutral for the max and min taken below.
    size_t lastClientSide = 0, firstServerSide = rows.size();
    for (const auto& c : conns) {
        auto server = Find(rows, RowOf(c.serverEnd, c.clientEnd));
        auto client = Find(rows, RowOf(c.clientEnd, c.serverEnd));
        ASSERT_TRUE(server) << "server side of the client at " << c.clientEnd.addr;
        ASSERT_TRUE(client);
        EXPECT_EQ(rows[*server].dwState, MIB_TCP_STATE_ESTAB);
        EXPECT_EQ(rows[*client].dwState, MIB_TCP_STATE_ESTAB);
        EXPECT_EQ(rows[*server].dwLocalPort, port);
        EXPECT_EQ(rows[*client].dwRemotePort, port);
        lastClientSide = std::max(lastClientSide, *client);
        firstServerSide = std::min(firstServerSide, *server);
    }
    // The server ends of a dual-stack listener are IPv6 sockets: their rows
    // follow every IPv4 socket's.
    if (GetParam().dualStack) {
        EXPECT_GT(firstServerSide, lastClientSide);
    }
    // Each client address shows as given, in network byte order.
    for (size_t i = 0; i < conns.size(); ++i) EXPECT_EQ(conns[i].clientEnd.addr, Ip(kClientAddrs[i]));
}

TEST_P(TcpTableServer, FilteredReadKeepsExactlyTheTrackedRows) {
    // Around the watched port: a second listener with a client, a connection
    // closed half-way (close-wait / fin-wait-2 on the port), one in TIME_WAIT
    // on the port, and the client ends whose remote port is the port.
    Fd other = Listen4("127.0.0.1");
    ASSERT_GE(other.Get(), 0);
    // Noise rows: a second listener on another port with a client from 127.0.0.7.
    Conn noise = Open(other.Get(), "127.0.0.7", LocalEnd(other.Get()));
    Conn halfClosed = Open(listener.Get(), "127.0.0.8", {Ip("127.0.0.1"), port});
    // Half-closing the client leaves the client end in FIN_WAIT2 and the server end, on the
    // watched port, in CLOSE_WAIT.
    shutdown(halfClosed.client.Get(), SHUT_WR);
    Conn timeWait = Open(listener.Get(), "127.0.0.9", {Ip("127.0.0.1"), port});
    // The server end closes first, so it is the one that ends in TIME_WAIT, on the watched port.
    timeWait.server.Reset();
    timeWait.client.Reset();
    auto inState = [](const std::vector<MIB_TCPROW>& rows, const MIB_TCPROW& want) {
        auto i = Find(rows, want);
        return i && rows[*i].dwState == want.dwState;
    };
    MIB_TCPROW closeWait = RowOf(halfClosed.serverEnd, halfClosed.clientEnd, MIB_TCP_STATE_CLOSE_WAIT);
    MIB_TCPROW timeWaitRow = RowOf(timeWait.serverEnd, timeWait.clientEnd, MIB_TCP_STATE_TIME_WAIT);
    // Both states must be visible before the filtered read means anything.
    ASSERT_TRUE(TableBecomes([&](const auto& rows) { return inState(rows, closeWait) && inState(rows, timeWaitRow); }));

    auto filtered = Read(port);
    auto whole = Read();
    // Compared as text, so a mismatch shows the differing rows. The read with a port hint must
    // equal the whole table filtered the tracker's way.
    EXPECT_EQ(Text(filtered), Text(EstablishedOn(whole, port)));
    // Only the five connections from SetUp remain: noise, half-closed, time-wait and client ends
    // (whose local port is ephemeral) are all dropped.
    EXPECT_EQ(filtered.size(), conns.size());
    for (const auto& r : filtered) {
        EXPECT_EQ(r.dwState, MIB_TCP_STATE_ESTAB);
        EXPECT_EQ(r.dwLocalPort, port);
    }
    // The whole table does hold the other rows on the port.
    EXPECT_TRUE(inState(whole, closeWait));
    EXPECT_TRUE(inState(whole, timeWaitRow));
    // Only the IPv4 listener is checked for a LISTEN row; the dual-stack listener is an IPv6
    // socket.
    if (!GetParam().dualStack) {
        EXPECT_TRUE(inState(whole, RowOf(LocalEnd(listener.Get()), {0, 0}, MIB_TCP_STATE_LISTEN)));
    }
}

TEST_P(TcpTableServer, BothWalksGiveTheSameRows) {
    LinuxTcpTable single(LinuxTcpTable::Walk::Single), perFamily(LinuxTcpTable::Walk::PerFamily);
    // Filtered reads with both walks must match exactly.
    EXPECT_EQ(Text(ReadTable(port, single)), Text(ReadTable(port, perFamily)));
    // Other programs' sockets may change between two whole reads; ours not.
    auto ours = [this](const std::vector<MIB_TCPROW>& rows) {
        std::vector<MIB_TCPROW> kept;
        for (const auto& r : rows)
            if (r.dwLocalPort == port || r.dwRemotePort == port) kept.push_back(r);
        return Text(kept);
    };
    EXPECT_EQ(ours(ReadTable(0, single)), ours(ReadTable(0, perFamily)));
}

INSTANTIATE_TEST_SUITE_P(Listeners, TcpTableServer,
                         testing::Values(ServerKind{"ipv4", false}, ServerKind{"dualstack", true},
                                         ServerKind{"ipv4_per_family", false, LinuxTcpTable::Walk::PerFamily},
                                         ServerKind{"dualstack_per_family", true, LinuxTcpTable::Walk::PerFamily}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpTableRead, PureIpv6ConnectionsHaveNoRow) {
    Fd listener = Listen6(in6addr_any, false);
    ASSERT_GE(listener.Get(), 0);
    uint32_t port = LocalEnd(listener.Get()).port;
    Fd client6 = Connect6Loopback(port);
    ASSERT_GE(client6.Get(), 0);
    Fd server6 = Accept(listener.Get());
    // An IPv4 client of the same dual-stack listener serves as the control.
    Conn v4 = Open(listener.Get(), "127.0.0.2", {Ip("127.0.0.1"), port});
    uint32_t port6 = LocalEnd(client6.Get()).port;

    for (uint32_t hint : {0u, port}) {
        auto rows = ReadTable(hint);
        for (const auto& r : rows) {
            // No row may link the listener's port with the IPv6 client's port, in either
            // direction, with or without a hint.
            EXPECT_FALSE(r.dwLocalPort == port && r.dwRemotePort == port6) << "hint " << hint;
            EXPECT_FALSE(r.dwLocalPort == port6 && r.dwRemotePort == port) << "hint " << hint;
        }
        // The IPv4 client of the same listener is there, as an IPv4 row.
        EXPECT_TRUE(Find(rows, RowOf(v4.serverEnd, v4.clientEnd))) << "hint " << hint;
    }
}

TEST(TcpTableRead, StatesUseTheTableNumbering) {
    Fd listener = Listen4("127.0.0.1");
    ASSERT_GE(listener.Get(), 0);
    End at = LocalEnd(listener.Get());
    Conn closing = Open(listener.Get(), "127.0.0.2", at);
    Conn gone = Open(listener.Get(), "127.0.0.3", at);
    Conn open = Open(listener.Get(), "127.0.0.4", at);
    shutdown(closing.client.Get(), SHUT_WR);  // client fin-wait-2, server close-wait
    gone.client.Reset();                      // client closes first and ends in time-wait
    gone.server.Reset();

    struct Expect {
        const char* what;
        MIB_TCPROW row;
    } cases[] = {
        {"listener", RowOf(at, {0, 0}, MIB_TCP_STATE_LISTEN)},
        {"established", RowOf(open.serverEnd, open.clientEnd, MIB_TCP_STATE_ESTAB)},
        {"fin-wait-2", RowOf(closing.clientEnd, closing.serverEnd, MIB_TCP_STATE_FIN_WAIT2)},
        {"close-wait", RowOf(closing.serverEnd, closing.clientEnd, MIB_TCP_STATE_CLOSE_WAIT)},
        {"time-wait", RowOf(gone.clientEnd, gone.serverEnd, MIB_TCP_STATE_TIME_WAIT)},
    };
    std::vector<MIB_TCPROW> rows;
    ASSERT_TRUE(TableBecomes([&](const auto& table) {
        // Keeps the last table read, so the checks below see the same snapshot that satisfied the
        // wait. Returns false until every case is present in its state.
        rows = table;
        for (const auto& c : cases) {
            auto i = Find(table, c.row);
            if (!i || table[*i].dwState != c.row.dwState) return false;
        }
        return true;
    })) << "states did not settle";
    for (const auto& c : cases) {
        auto i = Find(rows, c.row);
        ASSERT_TRUE(i) << c.what;
        EXPECT_EQ(rows[*i].dwState, c.row.dwState) << c.what;
    }
}

TEST(TcpTableRead, ConnectWaitingForAFullListenerIsSynSent) {
    // A listener that never accepts: once its queue is full, further SYNs
    // go unanswered and the connecting side stays in SYN_SENT.
    Fd listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = Ip("127.0.0.1");
    ASSERT_EQ(bind(listener.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    // With a backlog of 0 and no accept, the queue fills after very few connections.
    ASSERT_EQ(listen(listener.Get(), 0), 0);
    End at = LocalEnd(listener.Get());
    std::vector<Fd> fillers;
    std::optional<End> pending;
    for (int i = 0; i < 8 && !pending; ++i) {
        Fd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = at.addr;
        to.sin_port = static_cast<uint16_t>(at.port);
        // The non-blocking connect returns at once while the handshake is still pending, so its
        // result is ignored.
        connect(s.Get(), reinterpret_cast<sockaddr*>(&to), sizeof(to));
        End self = LocalEnd(s.Get());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto rows = ReadTable();
        auto r = Find(rows, RowOf(self, at));
        // Up to eight tries, each checked 20 ms after connecting. The first socket seen in
        // SYN_SENT ends the loop.
        if (r && rows[*r].dwState == MIB_TCP_STATE_SYN_SENT) pending = self;
        // Earlier sockets stay open, so they keep occupying the queue.
        fillers.push_back(std::move(s));
    }
    ASSERT_TRUE(pending) << "no connection stayed in SYN_SENT";
}

// --- Drop ---------------------------------------------------------------

class TcpTableDrop : public testing::TestWithParam<ServerKind> {
protected:
    void SetUp() override {
        // GTEST_SKIP in SetUp skips the test body as well.
        if (!HasCap(CAP_NET_ADMIN)) GTEST_SKIP() << "needs CAP_NET_ADMIN";
        listener = GetParam().dualStack ? Listen6(in6addr_any, false) : Listen4("127.0.0.1");
        ASSERT_GE(listener.Get(), 0);
        port = LocalEnd(listener.Get()).port;
    }
    Fd listener;
    uint32_t port = 0;
};

TEST_P(TcpTableDrop, DroppedConnectionIsResetAndLeavesTheTable) {
    Conn victim = Open(listener.Get(), "127.0.0.2", {Ip("127.0.0.1"), port});
    Conn bystander = Open(listener.Get(), "127.0.0.3", {Ip("127.0.0.1"), port});
    // Drop returns 0 or an errno value. DELETE_TCB marks the row to be destroyed.
    MIB_TCPROW drop = RowOf(victim.serverEnd, victim.clientEnd, MIB_TCP_STATE_DELETE_TCB);
    int err = SystemTcpTable().Drop(drop);
    // EOPNOTSUPP means the kernel cannot destroy sockets; the test is skipped rather than failed.
    if (err == EOPNOTSUPP) GTEST_SKIP() << "kernel without socket destroy";
    ASSERT_EQ(err, 0);

    char byte;
    errno = 0;
    ssize_t n = recv(victim.client.Get(), &byte, 1, 0);
    // The victim's client end sees either EOF or a reset.
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << "recv " << n << " errno " << errno;

    auto kept = EstablishedOn(ReadTable(port), port);
    EXPECT_FALSE(Find(kept, drop));
    // The other connection on the same port is untouched.
    EXPECT_TRUE(Find(kept, RowOf(bystander.serverEnd, bystander.clientEnd)));
    // Gone for good: a second drop finds nothing.
    EXPECT_EQ(SystemTcpTable().Drop(drop), ENOENT);
}

TEST_P(TcpTableDrop, UnknownConnectionIsNotFoundAndTheListenerSurvives) {
    // Same local address and port as the listener: the kernel's own lookup
    // would settle for the listener, which must not be destroyed instead.
    Conn live = Open(listener.Get(), "127.0.0.2", {Ip("127.0.0.1"), port});
    MIB_TCPROW stale = RowOf({Ip("127.0.0.1"), port}, {Ip("127.0.0.99"), NetPort(40000)}, MIB_TCP_STATE_DELETE_TCB);
    // Remote address and port 0 match only the listener's own row.
    MIB_TCPROW listenerRow = RowOf({Ip("127.0.0.1"), port}, {0, 0}, MIB_TCP_STATE_DELETE_TCB);
    for (const auto& row : {stale, listenerRow}) {
        int err = SystemTcpTable().Drop(row);
        if (err == EOPNOTSUPP) GTEST_SKIP() << "kernel without socket destroy";
        EXPECT_EQ(err, ENOENT);
    }
    // A new connection is still accepted afterwards, and the live one is still listed, so neither
    // the listener nor the live connection was destroyed.
    Conn after = Open(listener.Get(), "127.0.0.3", {Ip("127.0.0.1"), port});
    EXPECT_GE(after.client.Get(), 0);
    EXPECT_TRUE(Find(ReadTable(port), RowOf(live.serverEnd, live.clientEnd)));
}

INSTANTIATE_TEST_SUITE_P(Listeners, TcpTableDrop,
                         testing::Values(ServerKind{"ipv4", false}, ServerKind{"dualstack", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpTableDropRights, WithoutNetAdminDropIsRefusedWithEperm) {
    Fd listener = Listen4("127.0.0.1");
    ASSERT_GE(listener.Get(), 0);
    Conn c = Open(listener.Get(), "127.0.0.2", LocalEnd(listener.Get()));
    MIB_TCPROW row = RowOf(c.serverEnd, c.clientEnd, MIB_TCP_STATE_DELETE_TCB);

    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Give up CAP_NET_ADMIN for good in this child only.
        __user_cap_header_struct hdr{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &hdr, data) != 0) _exit(200);
        // Clearing the bit in the permitted set too means the child cannot raise it again.
        data[CAP_NET_ADMIN / 32].effective &= ~(1u << (CAP_NET_ADMIN % 32));
        data[CAP_NET_ADMIN / 32].permitted &= ~(1u << (CAP_NET_ADMIN % 32));
        // Exit codes 200 and 201 mark capget and capset failures, kept apart from the errno values
        // Drop returns. EPERM fits in the 8-bit exit status.
        if (syscall(SYS_capset, &hdr, data) != 0) _exit(201);
        _exit(SystemTcpTable().Drop(row));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 200);
    ASSERT_NE(WEXITSTATUS(status), 201);
    EXPECT_EQ(WEXITSTATUS(status), EPERM);
    // Still established after the refused drop.
    EXPECT_TRUE(Find(EstablishedOn(ReadTable(), c.serverEnd.port), row)) << "connection must survive";
}

// --- IsPortInUse --------------------------------------------------------

TEST(TcpTablePortHeld, ListenerInEitherFamilyHoldsThePort) {
    struct Case {
        const char* what;
        std::function<Fd()> listen;
    } cases[] = {
        {"ipv4 127.0.0.1", [] { return Listen4("127.0.0.1"); }},
        {"ipv4 any", [] { return Listen4("0.0.0.0"); }},
        {"ipv6 only ::1", [] { return Listen6(in6addr_loopback, true); }},
        {"dual-stack ::", [] { return Listen6(in6addr_any, false); }},
    };
    // Each listener must hold its port while open. After it is closed with no connections, nothing
    // on the port counts.
    for (auto& c : cases) {
        Fd l = c.listen();
        ASSERT_GE(l.Get(), 0) << c.what;
        uint32_t port = LocalEnd(l.Get()).port;
        EXPECT_TRUE(SystemTcpTable().IsPortInUse(port)) << c.what;
        l.Reset();
        EXPECT_FALSE(SystemTcpTable().IsPortInUse(port)) << c.what << " after close";
    }
}

TEST(TcpTablePortHeld, LeftoverConnectionsDoNotHoldThePort) {
    Fd listener = Listen4("127.0.0.1");
    ASSERT_GE(listener.Get(), 0);
    End at = LocalEnd(listener.Get());
    Conn stays = Open(listener.Get(), "127.0.0.2", at);
    Conn ends = Open(listener.Get(), "127.0.0.3", at);
    ASSERT_TRUE(SystemTcpTable().IsPortInUse(at.port));
    // Once the listener is closed, only leftover connections share its port.
    listener.Reset();
    // The server end closes first, so its TIME_WAIT row has the listener's port as its local port.
    ends.server.Reset();  // the server end closes first: TIME_WAIT on the port
    ends.client.Reset();
    ASSERT_TRUE(TableBecomes([&](const auto& rows) {
        auto tw = Find(rows, RowOf(ends.serverEnd, ends.clientEnd));
        auto est = Find(rows, RowOf(stays.serverEnd, stays.clientEnd));
        return tw && rows[*tw].dwState == MIB_TCP_STATE_TIME_WAIT && est;
    }));
    // Neither an established connection nor a TIME_WAIT row on the port counts as holding it.
    EXPECT_FALSE(SystemTcpTable().IsPortInUse(at.port));
}

TEST(TcpTablePortHeld, PrivilegedPortHeldByRootReadsAsHeld) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen below 1024";
    Fd l;
    // Tries ports 1023 down to 601 and keeps the first one that binds.
    for (uint16_t p = 1023; p > 600 && l.Get() < 0; --p) l = Listen4("127.0.0.1", p);
    ASSERT_GE(l.Get(), 0) << "no free port below 1024";
    EXPECT_TRUE(SystemTcpTable().IsPortInUse(LocalEnd(l.Get()).port));
}

}  // namespace
}  // namespace qv
