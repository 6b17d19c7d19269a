// Texts of IPv4 addresses for the connection list and the log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// Dotted text of an address as a TCP row holds it (network byte order): the
// lowest-order byte first, each byte in decimal without leading zeros.
std::string IPToStr(uint32_t addr);

// The text with every "."-separated piece right-aligned to width 3 (longer
// pieces stay whole), so that keys of dotted addresses, all 15 characters,
// order by the value of each piece when compared as text.
std::string IPSortKey(std::string_view text);

}  // namespace qv
