// The TCP table on Linux: sock_diag dumps of IPv4 sockets and of the IPv4
// clients of dual-stack (IPv6) servers.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/TcpTable.h"

namespace qv {

class LinuxTcpTable final : public TcpTable {
public:
    // portHint != 0: only established sockets on that local port, selected by
    // the kernel. 0: every socket, every state. IPv4 rows first, then the
    // IPv4-mapped rows of IPv6 sockets, each in the kernel's order.
    TableRead Read(std::vector<MIB_TCPROW>& rows, uint32_t portHint) override;

    // Destroys the one socket with exactly this four-tuple (never a listener
    // that would merely accept it). 0, or EPERM without CAP_NET_ADMIN, ENOENT
    // when no such connection exists, another errno on other failures.
    int Drop(const MIB_TCPROW& row) override;

    // A listening socket on the port, IPv4 or IPv6.
    bool IsPortInUse(uint32_t port) override;
};

}  // namespace qv
