// Which senders the query server listens to: a settings value made of
// comma-separated IPv4 addresses, CIDR blocks, "local" (the networks of this
// machine's interfaces, and loopback) or "any".
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Sockets.h"

namespace qv {

inline constexpr const char* kDefaultQueryAllow = "local";
inline constexpr const char* kDefaultCloseAllow = "127.0.0.0/8";

class AddressAllowList {
public:
    // Allows nobody.
    AddressAllowList() = default;

    // Throws std::invalid_argument with the reason when `text` is not a
    // list; items may have spaces around them, names ignore letter case.
    static AddressAllowList Parse(std::string_view text);

    // `address` in network byte order, as a socket address holds it.
    // `localNetworks` is asked only when "local" has to decide.
    bool Allows(uint32_t address, const std::function<std::vector<Ipv4Network>()>& localNetworks) const;

    bool AllowsAny() const { return FAny; }
    bool IncludesLocal() const { return FLocal; }
    const std::vector<Ipv4Network>& Networks() const { return FNetworks; }
    // The list written back as settings text, items in their given order.
    const std::string& Text() const { return FText; }

private:
    bool FAny = false;
    bool FLocal = false;
    std::vector<Ipv4Network> FNetworks;  // explicit addresses (/32) and blocks
    std::string FText;
};

// The list under `key` in the settings file's text; `fallback` when no line
// names it or its value is empty. Throws SettingsError naming the key when
// the value is malformed.
AddressAllowList AllowListSetting(std::string_view fileText, std::string_view key, std::string_view fallback);

}  // namespace qv
