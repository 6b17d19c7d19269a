// Reverse name lookup through the system resolver (hosts file, DNS, ...).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>

#include "platform/Resolver.h"
#include "platform/Sockets.h"

namespace qv {

namespace {

class WinResolver final : public Resolver {
public:
    // getnameinfo keeps no state between calls, so threads may share it,
    // unlike gethostbyaddr and its one result buffer per thread.
    std::optional<std::string> ReverseLookup(uint32_t addr) override {
        sock::StartSockets();
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = addr;
        char host[NI_MAXHOST];
        if (::getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                          NI_NAMEREQD) != 0)
            return std::nullopt;
        return std::string(host);
    }
};

}  // namespace

Resolver& SystemResolver() {
    static WinResolver resolver;
    return resolver;
}

}  // namespace qv
