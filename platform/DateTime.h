// A local date and time, as the clock gives it.
#pragma once

#include <compare>

namespace qv {

struct DateTime {
    int Year = 1899;
    int Month = 12;  // 1..12
    int Day = 30;    // 1..31
    int Hour = 0;
    int Minute = 0;
    int Second = 0;
    int Millisecond = 0;

    auto operator<=>(const DateTime&) const = default;
};

}  // namespace qv
