// The IP Helper table layer: real loopback connections through the real
// GetTcpTable, and the sizing, retry and drop logic through stand-ins for
// the two IP Helper calls (SetTcpEntry does nothing under wine, so the test
// checks the row that reaches it).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "WinLoopback.h"
#include "platform/windows/WinTcpTable.h"
#include "support/Fakes.h"
#include "ui/QuilvaneForm.h"

using namespace qv;
using qv::test::Ip;
using qv::test::Port;

namespace {

bool Has(const std::vector<qv::MIB_TCPROW>& rows, const qv::MIB_TCPROW& want) {
    return std::any_of(rows.begin(), rows.end(),
                       [&](const qv::MIB_TCPROW& r) { return SameConnection(r, want) && r.dwState == want.dwState; });
}

TEST(WinTcpTableLoopback, ReadSeesBothEndsOfAConnectionAndTheHintKeepsTheServerSide) {
    wintest::Listener listener;
    wintest::Conn c = wintest::Open(listener, "127.0.0.2");
    const qv::MIB_TCPROW serverSide{qv::MIB_TCP_STATE_ESTAB, Ip(127, 0, 0, 1), Port(listener.port()), Ip(127, 0, 0, 2),
                                Port(c.clientPort)};
    const qv::MIB_TCPROW clientSide{qv::MIB_TCP_STATE_ESTAB, Ip(127, 0, 0, 2), Port(c.clientPort), Ip(127, 0, 0, 1),
                                Port(listener.port())};
    const qv::MIB_TCPROW listening{qv::MIB_TCP_STATE_LISTEN, Ip(127, 0, 0, 1), Port(listener.port()), 0, 0};

    std::vector<qv::MIB_TCPROW> rows;
    ASSERT_EQ(SystemTcpTable().Read(rows, 0), TableRead::Ok);
    EXPECT_TRUE(Has(rows, serverSide));
    EXPECT_TRUE(Has(rows, clientSide));
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const qv::MIB_TCPROW& r) {
        return r.dwState == qv::MIB_TCP_STATE_LISTEN && r.dwLocalPort == listening.dwLocalPort;
    }));

    // The hint leaves exactly the established rows on the watched port.
    ASSERT_EQ(SystemTcpTable().Read(rows, Port(listener.port())), TableRead::Ok);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(Has(rows, serverSide));

    c.client.Close();
    c.server.Close();
    ASSERT_EQ(SystemTcpTable().Read(rows, Port(listener.port())), TableRead::Ok);
    EXPECT_FALSE(Has(rows, serverSide));
}

TEST(WinTcpTableLoopback, BindTestSeesAHeldPortAndAFreeOne) {
    // Other suites run alongside and may be handed a just-freed ephemeral
    // port: a port is only required to be seen free in one of a few tries
    // with fresh ports (a bind test that always says "in use" fails them all).
    bool seenFree = false;
    for (int attempt = 0; attempt < 5 && !seenFree; ++attempt) {
        uint16_t port;
        {
            wintest::Listener listener;
            port = listener.port();
            EXPECT_TRUE(SystemTcpTable().IsPortInUse(Port(port)));
        }
        seenFree = !SystemTcpTable().IsPortInUse(Port(port));
    }
    EXPECT_TRUE(seenFree);
}

// A scripted GetTcpTable: the size it reports to the sizing call, then for
// each read the rows the table holds at that moment.
struct TableScript {
    ULONG sizingRows = 0;
    std::vector<int> rowsAtRead;  // one entry per read; the last repeats
    DWORD failWith = NO_ERROR;    // a status other than the size problem
    int reads = 0;
    int sizings = 0;
} gScript;

qv::MIB_TCPROW ScriptRow(int i) { return {qv::MIB_TCP_STATE_ESTAB, Ip(10, 0, 0, 1), Port(4100), Ip(10, 1, 0, i), Port(40000 + i)}; }

ULONG BytesFor(ULONG rows) { return sizeof(DWORD) + rows * sizeof(::MIB_TCPROW); }

DWORD WINAPI ScriptedGetTcpTable(PMIB_TCPTABLE table, PULONG size, BOOL order) {
    EXPECT_EQ(order, FALSE);  // the system's own order, never sorted
    if (!table) {
        ++gScript.sizings;
        *size = gScript.sizingRows ? BytesFor(gScript.sizingRows) : 0;
        return gScript.sizingRows ? ERROR_INSUFFICIENT_BUFFER : NO_ERROR;
    }
    if (gScript.failWith != NO_ERROR) return gScript.failWith;
    const int idx = std::min<int>(gScript.reads++, int(gScript.rowsAtRead.size()) - 1);
    const ULONG rows = ULONG(gScript.rowsAtRead[idx]);
    // The buffer comes zero-filled: anything else would leak old rows.
    for (ULONG i = 0; i < *size; ++i) EXPECT_EQ(reinterpret_cast<const char*>(table)[i], 0) << "byte " << i;
    if (*size < BytesFor(rows)) {
        *size = BytesFor(rows);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    table->dwNumEntries = rows;
    for (ULONG i = 0; i < rows; ++i) {
        const qv::MIB_TCPROW r = ScriptRow(int(i));
        ::MIB_TCPROW& out = table->table[i];
        out.dwState = r.dwState;
        out.dwLocalAddr = r.dwLocalAddr;
        out.dwLocalPort = r.dwLocalPort;
        out.dwRemoteAddr = r.dwRemoteAddr;
        out.dwRemotePort = r.dwRemotePort;
    }
    return NO_ERROR;
}

DWORD WINAPI UnusedSetTcpEntry(PMIB_TCPROW) { return ERROR_NOT_SUPPORTED; }

TEST(WinTcpTableScripted, SizingPaddingAndRetries) {
    constexpr int pad = int(WinTcpTable::kPadRows);
    struct Case {
        const char* what;
        ULONG sizingRows;
        std::vector<int> rowsAtRead;
        DWORD failWith;
        TableRead want;
        size_t wantRows;
        int wantReads;
    } cases[] = {
        {"steady table", 3, {3}, NO_ERROR, TableRead::Ok, 3, 1},
        {"grew within the padding", 3, {3 + pad}, NO_ERROR, TableRead::Ok, size_t(3 + pad), 1},
        {"grew past the padding once", 3, {4 + pad, 4 + pad}, NO_ERROR, TableRead::Ok, size_t(4 + pad), 2},
        {"kept growing", 1, {1 + pad + 1, 1 + 3 * pad, 1 + 5 * pad}, NO_ERROR, TableRead::Failed, 0,
         WinTcpTable::kAttempts},
        {"other failure", 3, {3}, ERROR_NOT_SUPPORTED, TableRead::Failed, 0, 0},
        {"no size at all", 0, {0}, NO_ERROR, TableRead::Empty, 0, 0},
    };
    for (const Case& c : cases) {
        gScript = TableScript{c.sizingRows, c.rowsAtRead, c.failWith};
        WinTcpTable table(ScriptedGetTcpTable, UnusedSetTcpEntry);
        std::vector<qv::MIB_TCPROW> rows{ScriptRow(99)};  // stale content must go
        EXPECT_EQ(table.Read(rows, 0), c.want) << c.what;
        EXPECT_EQ(rows.size(), c.wantRows) << c.what;
        EXPECT_EQ(gScript.reads, c.wantReads) << c.what;
        EXPECT_EQ(gScript.sizings, 1) << c.what << ": sized once, then the reads say the size";
        for (size_t i = 0; i < rows.size(); ++i) EXPECT_TRUE(SameConnection(rows[i], ScriptRow(int(i)))) << c.what;
    }
}

// What reached SetTcpEntry.
std::vector<::MIB_TCPROW> gDropped;
DWORD gDropStatus = NO_ERROR;

DWORD WINAPI RecordingSetTcpEntry(PMIB_TCPROW row) {
    gDropped.push_back(*row);
    return gDropStatus;
}

TEST(WinTcpTableScripted, DropSendsDeleteStateWithTheFourValuesAndReturnsTheStatus) {
    WinTcpTable table(ScriptedGetTcpTable, RecordingSetTcpEntry);
    const qv::MIB_TCPROW row{qv::MIB_TCP_STATE_ESTAB, Ip(10, 0, 0, 1), Port(4100), Ip(192, 168, 7, 9), Port(51234)};
    for (DWORD status : {DWORD(NO_ERROR), DWORD(ERROR_ACCESS_DENIED), DWORD(ERROR_MR_MID_NOT_FOUND)}) {
        gDropped.clear();
        gDropStatus = status;
        EXPECT_EQ(table.Drop(row), int(status));
        ASSERT_EQ(gDropped.size(), 1u);
        const ::MIB_TCPROW& sent = gDropped[0];
        EXPECT_EQ(sent.dwState, 12u);
        EXPECT_EQ(sent.dwLocalAddr, row.dwLocalAddr);
        EXPECT_EQ(sent.dwLocalPort, row.dwLocalPort);
        EXPECT_EQ(sent.dwRemoteAddr, row.dwRemoteAddr);
        EXPECT_EQ(sent.dwRemotePort, row.dwRemotePort);
    }
}

// The whole road under wine: the real table finds a loopback client, the
// operator closes its row, and the row handed to SetTcpEntry names exactly
// that connection.
TEST(WinTcpTableLoopback, ClosingARowHandsItsConnectionToSetTcpEntry) {
    wintest::Listener listener;
    wintest::Conn keep = wintest::Open(listener, "127.0.0.3");
    wintest::Conn close = wintest::Open(listener, "127.0.0.4");
    WinTcpTable table(::GetTcpTable, RecordingSetTcpEntry);
    gDropped.clear();
    gDropStatus = NO_ERROR;

    Settings settings;
    settings.Port = Port(listener.port());
    settings.TimeOut = 20;
    test::SteppingClock clock;
    test::FakeResolver resolver;
    {
        TQuilvaneForm form(settings, FormServices{table, resolver, clock});
        form.SetAppMode(true);
        ASSERT_TRUE(test::Eventually([&] { return form.lvConnections.Count() == 2; }));
        size_t target = form.lvConnections.Row(0).Caption == "127.0.0.4" ? 0 : 1;
        ASSERT_EQ(form.lvConnections.Row(target).Caption, "127.0.0.4");
        form.lvConnections.SetSelected(target, true);
        form.actCloseConnectionUpdate();
        ASSERT_TRUE(form.actCloseConnection.Execute());
        form.Shutdown();
    }
    TThread::JoinEndingWorkers(20'000);

    ASSERT_EQ(gDropped.size(), 1u);
    EXPECT_EQ(gDropped[0].dwState, 12u);
    EXPECT_EQ(gDropped[0].dwLocalAddr, Ip(127, 0, 0, 1));
    EXPECT_EQ(gDropped[0].dwLocalPort, Port(listener.port()));
    EXPECT_EQ(gDropped[0].dwRemoteAddr, Ip(127, 0, 0, 4));
    EXPECT_EQ(gDropped[0].dwRemotePort, Port(close.clientPort));
}

}  // namespace
