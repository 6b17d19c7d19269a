/*
 * Turns an allow-list settings value into two flags ("any", "local") and a list of masked IPv4
 * networks, then answers whether a sender address passes. Parse splits the text on commas and
 * trims each item. It matches the two keywords ignoring letter case and otherwise demands a strict
 * dotted quad with an optional prefix length, rebuilding the list's text as it goes. Allows checks
 * "any", then the networks, then loopback, and asks the caller's callback for interface networks
 * only as a last step. AllowListSetting reports parse errors as SettingsError naming the key.
 */
#include "core/AddressAllowList.h"

#include "core/Settings.h"

namespace qv {
namespace {

// Loopback passes under "local" without asking the interface callback.
constexpr uint32_t kLoopbackNet = 0x7F000000u;  // 127.0.0.0/8
constexpr uint32_t kLoopbackMask = 0xFF000000u;

// Only spaces and tabs count as padding.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Only ASCII capitals in `a` are folded, so `word` must be given in lower case; "LoCaL" matches
// "local".
bool SameWord(std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

// A decimal number of 1 to `maxDigits` digits without a leading zero.
bool Decimal(std::string_view s, size_t maxDigits, uint32_t& out) {
    if (s.empty() || s.size() > maxDigits) return false;
    if (s.size() > 1 && s[0] == '0') return false;  // 010 would read as octal elsewhere
    out = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        // At most three digits reach here in this file, so `out` stays below 1000 and cannot
        // overflow.
        out = out * 10 + uint32_t(c - '0');
    }
    return true;
}

// Strict dotted quad: four decimal octets.
bool DottedQuad(std::string_view s, uint32_t& out) {
    out = 0;
    for (int part = 0; part < 4; ++part) {
        // The fourth part takes all that remains, so "1.2.3.4.5" fails because "4.5" is not
        // decimal.
        const size_t dot = part < 3 ? s.find('.') : s.size();
        if (dot == std::string_view::npos) return false;
        uint32_t octet;
        if (!Decimal(s.substr(0, dot), 3, octet) || octet > 255) return false;
        out = out << 8 | octet;
        s.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return s.empty();
}

[[noreturn]] void Malformed(std::string_view item, std::string_view why) {
    throw std::invalid_argument("'" + std::string(item) + "' " + std::string(why));
}

}  // namespace

AddressAllowList AddressAllowList::Parse(std::string_view text) {
    AddressAllowList list;
    // Text of only spaces or tabs counts as empty.
    if (Trim(text).empty()) throw std::invalid_argument("the list is empty");
    size_t pos = 0;
    for (;;) {
        const size_t comma = text.find(',', pos);
        const std::string_view item = Trim(text.substr(pos, comma == std::string_view::npos ? text.npos : comma - pos));
        // Rejects "a,,b", a leading comma and a trailing comma alike.
        if (item.empty()) throw std::invalid_argument("an item between commas is empty");
        std::string canonical;
        if (SameWord(item, "any")) {
            list.FAny = true;
            canonical = "any";
        } else if (SameWord(item, "local")) {
            list.FLocal = true;
            canonical = "local";
        } else {
            const size_t slash = item.find('/');
            uint32_t address, prefix = 32;
            // With no slash, substr(0, npos) hands over the whole item.
            if (!DottedQuad(item.substr(0, slash), address))
                Malformed(item, "is not an IPv4 address, a CIDR block, local or any");
            // Two digits and no leading zero, so "/032" and "/33" both fail.
            if (slash != std::string_view::npos && (!Decimal(item.substr(slash + 1), 2, prefix) || prefix > 32))
                Malformed(item, "has a prefix length other than 0 to 32");
            const uint32_t mask = prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - prefix);
            list.FNetworks.push_back({address & mask, mask});
            // The trimmed item is kept as written, not the masked address, and duplicates stay.
            canonical = std::string(item);
        }
        if (!list.FText.empty()) list.FText += ',';
        list.FText += canonical;
        if (comma == std::string_view::npos) break;
        pos = comma + 1;
    }
    return list;
}

bool AddressAllowList::Allows(uint32_t address,
                              const std::function<std::vector<Ipv4Network>()>& localNetworks) const {
    if (FAny) return true;
    // Masks are in host order, so the address is converted before matching.
    const uint32_t host = NetToHost32(address);
    for (const Ipv4Network& n : FNetworks)
        if (n.Contains(host)) return true;
    if (!FLocal) return false;
    if ((host & kLoopbackMask) == kLoopbackNet) return true;
    if (!localNetworks) return false;
    // Read afresh each time: interfaces come and go while the program runs.
    for (const Ipv4Network& n : localNetworks())
        if (n.Contains(host)) return true;
    return false;
}

AddressAllowList AllowListSetting(std::string_view fileText, std::string_view key, std::string_view fallback) {
    const std::string value = FindValue(fileText, key);
    // A malformed fallback throws std::invalid_argument itself, not SettingsError.
    if (value.empty()) return AddressAllowList::Parse(fallback);
    try {
        return AddressAllowList::Parse(value);
    } catch (const std::invalid_argument& e) {
        throw SettingsError("Invalid " + std::string(key) + " value '" + value + "': " + e.what() + ".");
    }
}

}  // namespace qv
