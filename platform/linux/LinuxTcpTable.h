// The TCP table on Linux: sock_diag dumps of IPv4 sockets and of the IPv4
// clients of dual-stack (IPv6) servers.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/TcpTable.h"

namespace qv {

class LinuxTcpTable final : public TcpTable {
public:
    // How a read walks the kernel's socket hash.
    enum class Walk {
        // One walk for both families, through the older TCP-only request.
        // Each walk visits every hash bucket, which costs more than the
        // sockets themselves on a quiet host, so this halves a poll. Falls
        // back to PerFamily for good if the kernel refuses the request.
        Single,
        // One dump per family (AF_INET, then AF_INET6).
        PerFamily,
    };

    explicit LinuxTcpTable(Walk walk = Walk::Single) : FWalk(walk) {}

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

private:
    TableRead ReadPerFamily(std::vector<MIB_TCPROW>& rows, uint16_t port);

    Walk FWalk;
    std::atomic<bool> FSingleRefused{false};
};

}  // namespace qv
