#include "core/AddressText.h"

namespace qv {

std::string IPToStr(uint32_t addr) {
    std::string s;
    s.reserve(15);
    for (int shift = 0; shift < 32; shift += 8) {
        if (shift) s += '.';
        s += std::to_string((addr >> shift) & 0xFFu);
    }
    return s;
}

std::string IPSortKey(std::string_view text) {
    // The text ends at its first zero byte, as a C string would.
    text = text.substr(0, text.find('\0'));
    std::string key;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t dot = text.find('.', pos);
        size_t end = dot == std::string_view::npos ? text.size() : dot;
        std::string_view piece = text.substr(pos, end - pos);
        if (piece.size() < 3) key.append(3 - piece.size(), ' ');
        key += piece;
        if (dot == std::string_view::npos) break;
        // A trailing "." ends the key: no empty piece follows it.
        key += '.';
        pos = dot + 1;
    }
    return key;
}

}  // namespace qv
