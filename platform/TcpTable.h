// The system's TCP connection table, read as rows of five 32-bit values.
#pragma once

#include <cstdint>
#include <vector>

namespace qv {

// One connection as the table reports it. Addresses are IPv4 in network byte
// order; ports are in network byte order in the low 16 bits.
struct MIB_TCPROW {
    uint32_t dwState;
    uint32_t dwLocalAddr;
    uint32_t dwLocalPort;
    uint32_t dwRemoteAddr;
    uint32_t dwRemotePort;
};
static_assert(sizeof(MIB_TCPROW) == 20);

inline bool SameConnection(const MIB_TCPROW& a, const MIB_TCPROW& b) {
    return a.dwLocalAddr == b.dwLocalAddr && a.dwLocalPort == b.dwLocalPort &&
           a.dwRemoteAddr == b.dwRemoteAddr && a.dwRemotePort == b.dwRemotePort;
}

constexpr uint32_t MIB_TCP_STATE_CLOSED = 1;
constexpr uint32_t MIB_TCP_STATE_LISTEN = 2;
constexpr uint32_t MIB_TCP_STATE_SYN_SENT = 3;
constexpr uint32_t MIB_TCP_STATE_SYN_RCVD = 4;
constexpr uint32_t MIB_TCP_STATE_ESTAB = 5;
constexpr uint32_t MIB_TCP_STATE_FIN_WAIT1 = 6;
constexpr uint32_t MIB_TCP_STATE_FIN_WAIT2 = 7;
constexpr uint32_t MIB_TCP_STATE_CLOSE_WAIT = 8;
constexpr uint32_t MIB_TCP_STATE_CLOSING = 9;
constexpr uint32_t MIB_TCP_STATE_LAST_ACK = 10;
constexpr uint32_t MIB_TCP_STATE_TIME_WAIT = 11;
constexpr uint32_t MIB_TCP_STATE_DELETE_TCB = 12;

enum class TableRead {
    Ok,     // `rows` holds a complete snapshot
    Empty,  // the system reported a table of size 0
    Failed  // no table this time (it grew while being read, or an error)
};

class TcpTable {
public:
    virtual ~TcpTable() = default;

    // Reads the table in the system's own order. `portHint` (network byte
    // order, 0 for none) lets a layer leave out rows whose local port
    // differs or which are not established; the rows kept must be exactly
    // those a whole-table read would give for that port in that state.
    virtual TableRead Read(std::vector<MIB_TCPROW>& rows, uint32_t portHint) = 0;

    // Asks the system to drop the connection named by the row's four address
    // and port values (dwState is 12). Returns 0 on success, else the
    // system's error code (EPERM / ERROR_ACCESS_DENIED when not allowed,
    // ENOENT when no such connection).
    virtual int Drop(const MIB_TCPROW& row) = 0;

    // True when something holds the port (network byte order): on Linux a
    // listening socket on it in either address family, on Windows a bind
    // test that fails with WSAEADDRINUSE.
    virtual bool IsPortInUse(uint32_t port) = 0;
};

// The layer of the platform this program was built for.
TcpTable& SystemTcpTable();

}  // namespace qv
