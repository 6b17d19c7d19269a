// The query protocol server on real loopback UDP, reading a real connection
// list and dropping connections through a scripted table.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "UdpTestSupport.h"
#include "core/Settings.h"
#include "udp/SvrUdpThread.h"
#include "ui/ConnectionList.h"

using namespace qv;
using namespace qv::test;

namespace {

// Every row's connect time, so each list line carries the same 24-character time text.
const DateTime kTime{2004, 1, 5, 10, 20, 30, 0};  // "Mon Jan 05 10:20:30 2004"
// The exact probe reply. RepliesBeforeProbe stops at the first datagram equal to it.
const std::string kProbeReply = Bytes({0x02, 0x00, 0x00, 0xC0});

// records is a deque because the list view keeps pointers to its elements, and emplace_back on a
// deque leaves earlier elements in place.
class QueryServerTest : public ::testing::Test {
protected:
    void SetUp() override { MainThread::Adopt(); }
    void TearDown() override {
        server.reset();
        TThread::JoinEndingWorkers(20'000);
    }

    TConnectionInfo& AddRow(uint32_t remote, std::string host, int32_t id, uint16_t remotePort = 40000) {
        TConnectionInfo& c = records.emplace_back();
        c.Row = {MIB_TCP_STATE_ESTAB, Ip(127, 0, 0, 1), Port(5432), remote, Port(remotePort)};
        c.HostName = std::move(host);
        c.ConnectTime = kTime;
        c.Id = id;
        form.lvConnections.Add(&c);
        return c;
    }

    // Rows whose list text is exactly `total` bytes long.
    void AddRowsTotalling(size_t total) {
        const std::string ip = "10.1.2.3";
        int32_t id = 100;
        auto fixed = [&](int32_t i) { return ip.size() + 24 + std::to_string(i).size() + 5; };
        size_t left = total;
        // Full 240-byte rows fill all but the last 161 to 400 bytes. For 8191: 33 rows leave 271,
        // so the last host (id 133) has 271-40 = 231 bytes.
        while (left > 400) {
            AddRow(Ip(10, 1, 2, 3), std::string(200, 'h'), id);
            left -= fixed(id) + 200;
            ++id;
        }
        AddRow(Ip(10, 1, 2, 3), std::string(left - fixed(id), 'z'), id);
    }

    // Port 0 lets the server bind any free port, and BoundPort reports the one it got.
    uint16_t StartServer() {
        server.reset(TThread::Create<TSvrUdpThread>(form, uint16_t(0), std::string()));
        return server->BoundPort();
    }

    // Sends a probe and returns every datagram that came before its reply:
    // the server handles datagrams in order, so anything a request caused
    // has arrived once the reply to a later probe is there.
    std::vector<std::string> RepliesBeforeProbe(RawUdp& s) {
        s.SendTo(port, EncodeCode(QRY_PROBE));
        std::vector<std::string> before;
        for (;;) {
            auto d = NextDatagram(s);
            // No probe reply within NextDatagram's wait marks the test failed. The datagrams seen
            // so far are still returned.
            if (!d) {
                ADD_FAILURE() << "the probe was not answered";
                return before;
            }
            if (*d == kProbeReply) return before;
            before.push_back(*d);
        }
    }

    // The datagrams of one list reply, end marker included.
    std::vector<std::string> ListReply(RawUdp& s) {
        // Any list pieces and the end marker arrive before the probe reply, so they are exactly
        // what comes first.
        s.SendTo(port, EncodeCode(QRY_LIST));
        return RepliesBeforeProbe(s);
    }

    FakeForm form;
    std::deque<TConnectionInfo> records;
    std::unique_ptr<TSvrUdpThread> server;
    uint16_t port = 0;
};

// Two sockets on different loopback addresses: each reply goes back to its own source and comes
// from the server's port. Bytes after the code are ignored, and no second datagram follows.
TEST_F(QueryServerTest, ProbeOfFourBytesOrMoreIsAnsweredAtItsSourceAlsoWithAnEmptyList) {
    port = StartServer();
    ASSERT_NE(port, 0);
    RawUdp a("127.0.0.1"), b("127.0.0.4");
    a.SendTo(port, EncodeCode(QRY_PROBE));
    b.SendTo(port, EncodeCode(QRY_PROBE) + "extra bytes");
    SockAddrIn from;
    EXPECT_EQ(NextDatagram(a, 20'000, &from), kProbeReply);
    EXPECT_EQ(NetToHost16(from.sin_port), port);
    EXPECT_EQ(NextDatagram(b), kProbeReply);
    EXPECT_FALSE(a.HasData());
    EXPECT_FALSE(b.HasData());
}

// The single line fits one datagram, 48 bytes as traced above, and the end marker follows it.
TEST_F(QueryServerTest, OneRowIsOne48ByteDatagramAndTheEndMarker) {
    AddRow(Ip(10, 0, 0, 5), "(Unknown)", 12);
    port = StartServer();
    RawUdp a;
    const auto reply = ListReply(a);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0], std::string("10.0.0.5\x84(Unknown)\x84Mon Jan 05 10:20:30 2004\x84" "12\r\n"));
    EXPECT_EQ(reply[0].size(), 48u);
    EXPECT_EQ(reply[1], Bytes({0x04, 0x00, 0x00, 0xC0, 0x30, 0x00, 0x00, 0x00}));
}

// Ids are printed as unsigned 32-bit, so -1 reads 4294967295.
TEST_F(QueryServerTest, IdsAreUnsignedDecimal) {
    AddRow(Ip(10, 0, 0, 1), "a", -1);
    AddRow(Ip(10, 0, 0, 2), "b", 0);
    port = StartServer();
    RawUdp a;
    const auto reply = ListReply(a);
    ASSERT_EQ(reply.size(), 2u);
    const auto lines = ParseListText(reply[0]);
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 2u);
    EXPECT_EQ((*lines)[0].Id, 4294967295u);
    EXPECT_EQ((*lines)[1].Id, 0u);
    EXPECT_NE(reply[0].find("\x84" "4294967295\r\n"), std::string::npos);
}

struct SizeCase {
    size_t total;
    std::vector<size_t> pieces;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.total << " bytes"; }

class QueryServerSizeTest : public QueryServerTest, public ::testing::WithParamInterface<SizeCase> {};

// Pieces are at most 8192 bytes. 8193 splits as 8192 + 1, and 20000 as 8192 + 8192 + 3616. The
// pieces joined equal ListText, and the end marker carries the total.
TEST_P(QueryServerSizeTest, LongListsGoInPiecesThenTheEndMarkerWithTheTotal) {
    const SizeCase& c = GetParam();
    AddRowsTotalling(c.total);
    port = StartServer();
    // Built from the same form the server reads, so it is the text the pieces must join to.
    const std::string expected = TSvrUdpThread::ListText(QueryTargetOf(form));
    ASSERT_EQ(expected.size(), c.total);

    RawUdp a;
    auto reply = ListReply(a);
    ASSERT_EQ(reply.size(), c.pieces.size() + 1);
    std::string joined;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        EXPECT_EQ(reply[i].size(), c.pieces[i]) << "piece " << i;
        joined += reply[i];
    }
    EXPECT_EQ(joined, expected);
    EXPECT_EQ(reply.back(), EncodeListEnd(uint32_t(c.total)));
}

INSTANTIATE_TEST_SUITE_P(Sizes, QueryServerSizeTest,
                         ::testing::Values(SizeCase{8191, {8191}}, SizeCase{8192, {8192}},
                                           SizeCase{8193, {8192, 1}}, SizeCase{20000, {8192, 8192, 3616}}),
                         [](const auto& info) { return "Total" + std::to_string(info.param.total); });

// With no rows, neither pieces nor an end marker are sent; only the probe reply arrives.
TEST_F(QueryServerTest, EmptyListGetsNoAnswerAtAll) {
    port = StartServer();
    RawUdp a;
    EXPECT_TRUE(ListReply(a).empty());
}

TEST_F(QueryServerTest, LinesFollowTheSortOnScreen) {
    AddRow(Ip(10, 0, 0, 9), "bravo", 1);
    AddRow(Ip(10, 0, 0, 10), "alpha", 2);
    AddRow(Ip(10, 0, 0, 1), "charlie", 3);
    port = StartServer();
    RawUdp a;
    auto ips = [&] {
        std::vector<std::string> out;
        const auto reply = ListReply(a);
        if (reply.size() != 2) return out;
        for (const ListLine& l : ParseListText(reply[0]).value_or(std::vector<ListLine>{})) out.push_back(l.Ip);
        return out;
    };
    EXPECT_EQ(ips(), (std::vector<std::string>{"10.0.0.9", "10.0.0.10", "10.0.0.1"}));
    form.lvConnections.ColumnClick(ColHostName);
    EXPECT_EQ(ips(), (std::vector<std::string>{"10.0.0.10", "10.0.0.9", "10.0.0.1"}));
    form.lvConnections.ColumnClick(ColIPAddress);
    EXPECT_EQ(ips(), (std::vector<std::string>{"10.0.0.1", "10.0.0.9", "10.0.0.10"}));
}

// Each datagram below must bring no reply and drop nothing. The row's id is 0, so a close taking
// missing id bytes as zeros would drop it.
TEST_F(QueryServerTest, MalformedAndForeignDatagramsAreIgnored) {
    AddRow(Ip(10, 0, 0, 5), "(Unknown)", 0);  // id 0: a close read past its end would hit it
    port = StartServer();
    const std::string ignored[] = {
        Bytes({0x01}),
        Bytes({0x01, 0x00}),
        Bytes({0x01, 0x00, 0x00}),
        Bytes({0x05, 0x00, 0x00, 0xC0}),                    // close without an id
        Bytes({0x05, 0x00, 0x00, 0xC0, 0x00}),
        Bytes({0x05, 0x00, 0x00, 0xC0, 0x00, 0x00}),
        Bytes({0x05, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}),
        Bytes({0xC0, 0x00, 0x00, 0x01}),                    // codes in network byte order
        Bytes({0xC0, 0x00, 0x00, 0x03}),
        Bytes({0xC0, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00}),
        Bytes({0x02, 0x00, 0x00, 0xC0}),                    // replies
        Bytes({0x04, 0x00, 0x00, 0xC0, 0x30, 0x00, 0x00, 0x00}),
        Bytes({0x06, 0x00, 0x00, 0xC0}),                    // unknown
    };
    RawUdp a;
    for (const std::string& d : ignored) a.SendTo(port, d);
    EXPECT_TRUE(RepliesBeforeProbe(a).empty());
    EXPECT_TRUE(form.table.Dropped().empty());
}

// The close for id 7 is carried out twice, once with trailing bytes, and id 99 drops nothing. The
// dropped row asks for DELETE_TCB on the same connection, while the record's row, the host and the
// list stay as they were.
TEST_F(QueryServerTest, CloseDropsTheRowsConnectionAndLeavesRecordAndRowAlone) {
    TConnectionInfo& three = AddRow(Ip(10, 0, 0, 3), "three", 3, 41000);
    TConnectionInfo& seven = AddRow(Ip(10, 0, 0, 7), "seven", 7, 42000);
    (void)three;
    const TConnectionInfo before = seven;
    port = StartServer();
    RawUdp a;
    a.SendTo(port, EncodeClose(7));
    a.SendTo(port, EncodeClose(99));  // no such id: nothing happens
    a.SendTo(port, EncodeClose(7) + "trailing");
    EXPECT_TRUE(RepliesBeforeProbe(a).empty()) << "a close is never answered";

    const auto dropped = form.table.Dropped();
    ASSERT_EQ(dropped.size(), 2u);
    for (const MIB_TCPROW& r : dropped) {
        EXPECT_EQ(r.dwState, MIB_TCP_STATE_DELETE_TCB);
        EXPECT_TRUE(SameConnection(r, seven.Row));
    }
    EXPECT_EQ(seven.Row.dwState, before.Row.dwState);
    EXPECT_EQ(seven.HostName, before.HostName);
    EXPECT_EQ(form.lvConnections.Count(), 2u);
}

TEST_F(QueryServerTest, CloseFromOutsideCloseAllowIsNotCarriedOut) {
    // Skipped where the host cannot tell apart sources on different loopback addresses.
    SKIP_UNLESS_LOOPBACK_SOURCES_KEPT_APART();
    form.settings.CloseAllow = AddressAllowList::Parse("127.0.0.1/32");
    AddRow(Ip(10, 0, 0, 7), "seven", 7);
    port = StartServer();
    RawUdp outside("127.0.0.2"), inside("127.0.0.1");
    outside.SendTo(port, EncodeClose(7));
    EXPECT_TRUE(RepliesBeforeProbe(outside).empty()) << "still answered: QueryAllow lets it in";
    EXPECT_TRUE(form.table.Dropped().empty());

    inside.SendTo(port, EncodeClose(7));
    RepliesBeforeProbe(inside);
    EXPECT_EQ(form.table.Dropped().size(), 1u);
}

TEST_F(QueryServerTest, SendersOutsideQueryAllowGetNothingAndChangeNothing) {
    SKIP_UNLESS_LOOPBACK_SOURCES_KEPT_APART();
    form.settings.QueryAllow = AddressAllowList::Parse("127.0.0.1/32, 127.0.1.0/24");
    form.settings.CloseAllow = AddressAllowList::Parse("any");
    AddRow(Ip(10, 0, 0, 7), "seven", 7);
    port = StartServer();
    RawUdp outside("127.0.0.3"), inside("127.0.0.1"), block("127.0.1.9");
    outside.SendTo(port, EncodeCode(QRY_PROBE));
    outside.SendTo(port, EncodeCode(QRY_LIST));
    outside.SendTo(port, EncodeClose(7));
    // The server handles datagrams in order, so once this probe is answered, the three from
    // `outside` have been handled with no reply or drop.
    RepliesBeforeProbe(inside);  // everything sent before has been handled
    EXPECT_FALSE(outside.HasData());
    EXPECT_TRUE(form.table.Dropped().empty());
    EXPECT_EQ(ListReply(block).size(), 2u);
}

TEST_F(QueryServerTest, DefaultsAnswerLoopbackAndLetItClose) {
    AddRow(Ip(10, 0, 0, 7), "seven", 7);
    port = StartServer();
    RawUdp a("127.0.0.9");
    a.SendTo(port, EncodeClose(7));
    EXPECT_TRUE(RepliesBeforeProbe(a).empty());
    EXPECT_EQ(form.table.Dropped().size(), 1u);
}

}  // namespace
