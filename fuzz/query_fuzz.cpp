// The query server's read handler on one arbitrary datagram, against a list
// of a few rows, from three senders: one allowed to query and close, one
// allowed to query only, one not allowed at all. Every reply is checked
// against what the datagram asks for; anything else aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "udp/SvrUdpThread.h"

using namespace qv;

namespace {

// Aborting makes the fuzzer record the input as a crash.
void Check(bool ok) {
    if (!ok) std::abort();
}

// The address is assembled in host order from its four octets and then converted to network order.
uint32_t NetAddr(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return HostToNet32(uint32_t(a) << 24 | uint32_t(b) << 16 | uint32_t(c) << 8 | d);
}

// Reads nothing and reports the port in use; every Drop is recorded and reports 0, so close
// requests can be checked afterwards.
class RecordingTable : public TcpTable {
public:
    TableRead Read(std::vector<MIB_TCPROW>&, uint32_t) override { return TableRead::Empty; }
    int Drop(const MIB_TCPROW& row) override {
        drops.push_back(row);
        return 0;
    }
    bool IsPortInUse(uint32_t) override { return true; }
    std::vector<MIB_TCPROW> drops;
};

struct Row {
    std::string ip, host, time;
    TConnectionInfo info;
};

struct Fixture {
    std::vector<Row> rows;
    RecordingTable table;
    QueryTarget target;

    Fixture() {
        const char* hosts[] = {"db-client.example", "", "a-much-longer-host-name.clients.internal"};
        for (int i = 0; i < 3; ++i) {
            Row r;
            r.info.Row = {MIB_TCP_STATE_ESTAB, NetAddr(127, 0, 0, 1), HostToNet16(5432),
                          NetAddr(10, 0, 0, uint8_t(i + 1)), HostToNet16(uint16_t(40000 + i))};
            // As an unsigned value, -7 is 4294967289, which is the number a close datagram must
            // carry to match this row.
            r.info.Id = i == 2 ? -7 : 1000 + i;  // ids are compared as unsigned
            r.ip = "10.0.0." + std::to_string(i + 1);
            r.host = hosts[i];
            r.time = "Mon Jan 05 10:20:30 2004";
            rows.push_back(r);
        }
        target.RowCount = [this] { return rows.size(); };
        target.Row = [this](size_t i) {
            const Row& r = rows.at(i);
            return QueryRowView{r.ip, r.host, r.time, &r.info};
        };
        target.Table = &table;
        target.QueryAllow = AddressAllowList::Parse("127.0.0.0/8, 10.9.0.0/16");
        target.CloseAllow = AddressAllowList::Parse("127.0.0.0/8");
        target.LocalNetworks = [] { return std::vector<Ipv4Network>{}; };
    }
};

// Drops from an earlier sender are cleared first so each sender is judged on its own.
void CheckOne(Fixture& f, const uint8_t* data, size_t size, uint32_t from, bool mayQuery, bool mayClose) {
    std::vector<std::string> replies;
    f.table.drops.clear();
    // The send callback stores each reply and reports it as sent in full.
    TSvrUdpThread::Answer(f.target, data, size, from, [&](const void* p, int length) {
        Check(length >= 0);
        replies.emplace_back(static_cast<const char*>(p), size_t(length));
        return length;
    });

    // A datagram shorter than 4 bytes has no code and must get no reply.
    const uint32_t code = size >= 4 ? GetUint32(data) : 0;
    const bool request = mayQuery && size >= 4;
    if (request && code == QRY_PROBE) {
        Check(replies.size() == 1 && replies[0] == EncodeCode(QRY_PROBE_REPLY));
    } else if (request && code == QRY_LIST) {
        // A list reply is two datagrams: the list text, with one line per row, then an end marker
        // carrying that text's length.
        Check(replies.size() == 2);
        const auto lines = ParseListText(replies[0]);
        Check(lines && lines->size() == f.rows.size());
        Check(replies[1] == EncodeListEnd(uint32_t(replies[0].size())));
    } else {
        // Too short, unknown, a reply code, a close, or a sender to ignore.
        Check(replies.empty());
    }

    // A close needs close permission and at least 8 bytes; exactly one drop is expected when some
    // row's id, compared as unsigned, equals the id that follows the code.
    if (request && code == QRY_CLOSE && mayClose && size >= 8) {
        const uint32_t id = GetUint32(data + 4);
        size_t expected = 0;
        for (const Row& r : f.rows)
            if (uint32_t(r.info.Id) == id) expected = 1;
        Check(f.table.drops.size() == expected);
        if (expected) {
            const MIB_TCPROW& d = f.table.drops[0];
            // The dropped row must use the delete state and be the same connection as the matching
            // record.
            Check(d.dwState == MIB_TCP_STATE_DELETE_TCB && GetUint32(data + 4) == id);
            bool known = false;
            for (const Row& r : f.rows)
                if (uint32_t(r.info.Id) == id) known = SameConnection(d, r.info.Row);
            Check(known);
        }
    } else {
        // Every other case, including a refused close, must drop nothing.
        Check(f.table.drops.empty());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The fixture is built once and shared by every input, so rows and allow lists stay the same
    // between runs.
    static Fixture f;
    CheckOne(f, data, size, NetAddr(127, 0, 0, 1), true, true);
    CheckOne(f, data, size, NetAddr(10, 9, 3, 4), true, false);
    CheckOne(f, data, size, NetAddr(192, 168, 7, 7), false, false);
    return 0;
}
