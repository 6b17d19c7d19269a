/*
 * Turns a WindowRect into its 16 stored bytes and back, and reads or writes those bytes through
 * the position store.
 */
#include "ui/WindowPosition.h"

#include "platform/PositionStore.h"

namespace qv {

std::string EncodeWindowRect(const WindowRect& r) {
    std::string out(kWindowRectBytes, '\0');
    const int32_t fields[4] = {r.Left, r.Top, r.Right, r.Bottom};
    for (size_t f = 0; f < 4; ++f) {
        // Going through uint32_t keeps the two's-complement bytes of negative values: Left = 192
        // gives C0 00 00 00, and -1 gives FF FF FF FF.
        const uint32_t v = static_cast<uint32_t>(fields[f]);
        for (size_t b = 0; b < 4; ++b) out[f * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
    }
    return out;
}

std::optional<WindowRect> DecodeWindowRect(std::string_view bytes) {
    if (bytes.size() > kWindowRectBytes) return std::nullopt;
    uint32_t fields[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < bytes.size(); ++i)
        fields[i / 4] |= uint32_t(static_cast<unsigned char>(bytes[i])) << (8 * (i % 4));
    return WindowRect{static_cast<int32_t>(fields[0]), static_cast<int32_t>(fields[1]),
                      static_cast<int32_t>(fields[2]), static_cast<int32_t>(fields[3])};
}

WindowRect RestoreWindowRect(const WindowRect& designed) {
    const std::optional<std::string> value = ReadPositionValue();
    if (!value) return designed;
    return DecodeWindowRect(*value).value_or(designed);
}

bool SaveWindowRect(const WindowRect& r) { return WritePositionValue(EncodeWindowRect(r)); }

}  // namespace qv
