// One live client connection of the watched port.
#pragma once

#include <cstdint>
#include <string>

#include "platform/DateTime.h"
#include "platform/TcpTable.h"

namespace qv {

struct TConnectionInfo {
    MIB_TCPROW Row{};  // as first seen; dwState is the tracker's poll mark
    std::string HostName;
    DateTime ConnectTime;
    DateTime DisconnectTime;
    int32_t Id = 0;
};

// A row of the record's four address and port values with the state that
// asks the system to drop it. Callers never write into the record itself.
inline MIB_TCPROW DropRowFor(const TConnectionInfo& c) {
    return MIB_TCPROW{MIB_TCP_STATE_DELETE_TCB, c.Row.dwLocalAddr, c.Row.dwLocalPort, c.Row.dwRemoteAddr,
                      c.Row.dwRemotePort};
}

}  // namespace qv
