// Reverse name lookup of an IPv4 address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace qv {

class Resolver {
public:
    virtual ~Resolver() = default;
    // The name of `addr` (network byte order), or nothing when no name is
    // found. Safe to call from several threads at once.
    virtual std::optional<std::string> ReverseLookup(uint32_t addr) = 0;
};

Resolver& SystemResolver();

}  // namespace qv
