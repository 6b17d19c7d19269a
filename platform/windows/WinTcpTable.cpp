#include "platform/windows/WinTcpTable.h"

#include <ws2tcpip.h>

#include <cstring>

#include "platform/Sockets.h"

namespace qv {

TableRead WinTcpTable::Read(std::vector<MIB_TCPROW>& rows, uint32_t portHint) {
    rows.clear();
    // First call: only the size it writes back counts.
    ULONG size = 0;
    FGet(nullptr, &size, FALSE);
    std::vector<DWORD> buf;  // DWORD-aligned, as the table's fields are
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (size == 0) return TableRead::Empty;
        const ULONG capacity = size + kPadRows * sizeof(::MIB_TCPROW);
        buf.assign((capacity + sizeof(DWORD) - 1) / sizeof(DWORD), 0);
        ULONG got = capacity;
        const DWORD status = FGet(reinterpret_cast<PMIB_TCPTABLE>(buf.data()), &got, FALSE);
        if (status == ERROR_INSUFFICIENT_BUFFER) {
            size = got;  // grew past the padding: size it again
            continue;
        }
        if (status != NO_ERROR) return TableRead::Failed;

        const auto* table = reinterpret_cast<const ::MIB_TCPTABLE*>(buf.data());
        const size_t room = (capacity - sizeof(DWORD)) / sizeof(::MIB_TCPROW);
        if (table->dwNumEntries > room) return TableRead::Failed;
        rows.reserve(table->dwNumEntries);
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const ::MIB_TCPROW& r = table->table[i];
            MIB_TCPROW row{r.dwState, r.dwLocalAddr, r.dwLocalPort, r.dwRemoteAddr, r.dwRemotePort};
            if (portHint != 0 && (row.dwLocalPort != portHint || row.dwState != MIB_TCP_STATE_ESTAB)) continue;
            rows.push_back(row);
        }
        return TableRead::Ok;
    }
    return TableRead::Failed;
}

int WinTcpTable::Drop(const MIB_TCPROW& row) {
    // A row of our own: only the four address and port values and the
    // delete state, whatever the caller's row holds besides.
    ::MIB_TCPROW r;
    std::memset(&r, 0, sizeof r);
    r.dwState = MIB_TCP_STATE_DELETE_TCB;
    r.dwLocalAddr = row.dwLocalAddr;
    r.dwLocalPort = row.dwLocalPort;
    r.dwRemoteAddr = row.dwRemoteAddr;
    r.dwRemotePort = row.dwRemotePort;
    return static_cast<int>(FSet(&r));
}

bool WinTcpTable::IsPortInUse(uint32_t port) {
    sock::StartSockets();
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s == INVALID_SOCKET) return false;  // no test: the port counts as free
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = static_cast<u_short>(port);  // already in network byte order
    sa.sin_addr.s_addr = INADDR_ANY;
    // A bind that fails for any other reason (for instance WSAEACCES) says
    // nothing about the port: it counts as free.
    const bool inUse = ::bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 &&
                       ::WSAGetLastError() == WSAEADDRINUSE;
    ::closesocket(s);
    return inUse;
}

TcpTable& SystemTcpTable() {
    static WinTcpTable table;
    return table;
}

}  // namespace qv
