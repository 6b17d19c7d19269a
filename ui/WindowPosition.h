// The window's saved bounds: 16 bytes, Left, Top, Right, Bottom as signed
// 32-bit little-endian integers, kept between runs by the position store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

struct WindowRect {
    int32_t Left = 0;
    int32_t Top = 0;
    int32_t Right = 0;  // Left + width
    int32_t Bottom = 0; // Top + height

    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    bool operator==(const WindowRect&) const = default;
};

// The designed bounds of the connection list window (outer size 447 x 400).
constexpr WindowRect kDesignedWindowRect{192, 107, 192 + 447, 107 + 400};

constexpr size_t kWindowRectBytes = 16;

std::string EncodeWindowRect(const WindowRect& r);

// A value of at most 16 bytes: the bytes present fill the fields in order and
// whatever they do not cover reads as 0. A longer value is not ours: nothing.
std::optional<WindowRect> DecodeWindowRect(std::string_view bytes);

// The stored bounds, or `designed` when none are stored or the stored value
// is unreadable or too long. Bounds are returned as they stand, with no check
// against any screen.
WindowRect RestoreWindowRect(const WindowRect& designed = kDesignedWindowRect);

// Stores the bounds; false when they could not be written (not reported
// further: the rest of the shutdown goes on).
bool SaveWindowRect(const WindowRect& r);

}  // namespace qv
