// Reverse name lookup through the system resolver (hosts file, DNS, ...).
#include "platform/Resolver.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace qv {

namespace {

class LinuxResolver final : public Resolver {
public:
    // getnameinfo keeps no state between calls, so threads may share it.
    std::optional<std::string> ReverseLookup(uint32_t addr) override {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = addr;
        char host[NI_MAXHOST];
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), host, sizeof(host), nullptr, 0,
                        NI_NAMEREQD) != 0)
            return std::nullopt;
        return std::string(host);
    }
};

}  // namespace

Resolver& SystemResolver() {
    static LinuxResolver resolver;
    return resolver;
}

}  // namespace qv
