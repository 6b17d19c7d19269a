// The TCP table on Windows, through the IP Helper library.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

// The IP Helper headers give the TCP states as macros, which would rewrite
// the typed constants of our own table header; the values are the same.
#undef MIB_TCP_STATE_CLOSED
#undef MIB_TCP_STATE_LISTEN
#undef MIB_TCP_STATE_SYN_SENT
#undef MIB_TCP_STATE_SYN_RCVD
#undef MIB_TCP_STATE_ESTAB
#undef MIB_TCP_STATE_FIN_WAIT1
#undef MIB_TCP_STATE_FIN_WAIT2
#undef MIB_TCP_STATE_CLOSE_WAIT
#undef MIB_TCP_STATE_CLOSING
#undef MIB_TCP_STATE_LAST_ACK
#undef MIB_TCP_STATE_TIME_WAIT
#undef MIB_TCP_STATE_DELETE_TCB

#include "platform/TcpTable.h"

namespace qv {

class WinTcpTable : public TcpTable {
public:
    // The two IP Helper calls; tests put recorders or a growing table here.
    using GetTcpTableFn = DWORD(WINAPI*)(PMIB_TCPTABLE, PULONG, BOOL);
    using SetTcpEntryFn = DWORD(WINAPI*)(PMIB_TCPROW);

    WinTcpTable() = default;
    WinTcpTable(GetTcpTableFn get, SetTcpEntryFn set) : FGet(get), FSet(set) {}

    TableRead Read(std::vector<MIB_TCPROW>& rows, uint32_t portHint) override;
    int Drop(const MIB_TCPROW& row) override;
    bool IsPortInUse(uint32_t port) override;

    // Rows of headroom added to the size the system asks for, so a table
    // that grows a little between sizing and reading still fits.
    static constexpr ULONG kPadRows = 32;
    // Reads tried when the table outgrew even the padding.
    static constexpr int kAttempts = 3;

private:
    GetTcpTableFn FGet = ::GetTcpTable;
    SetTcpEntryFn FSet = ::SetTcpEntry;
};

}  // namespace qv
