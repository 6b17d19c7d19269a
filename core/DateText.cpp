/*
 * Formats DateTime fields as fixed English texts; only the long form needs the weekday, which
 * DayOfWeek computes from year, month and day.
 */
#include "core/DateText.h"

#include <cstdio>

namespace qv {
namespace {
const char* const kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
}  // namespace

int DayOfWeek(const DateTime& d) {
    // Sakamoto's method, proleptic Gregorian calendar.
    static const int t[12] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    int y = d.Year - (d.Month < 3 ? 1 : 0);
    // Example: 2 March 2004 gives y=2004 and t[2]=2, so 2004+501-20+5+2+2=2494, and 2494%7=2 gives
    // Tuesday.
    int r = (y + y / 4 - y / 100 + y / 400 + t[(d.Month + 11) % 12] + d.Day) % 7;
    // A negative year can give a negative remainder, so it is shifted into 0..6.
    return r < 0 ? r + 7 : r;
}

std::string FormatLongDateTime(const DateTime& t) {
    char buf[64];
    // A month outside 1..12 prints as Jan rather than reading past the name table.
    int m = (t.Month >= 1 && t.Month <= 12) ? t.Month - 1 : 0;
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d %04d", kDays[DayOfWeek(t)], kMonths[m],
                  t.Day, t.Hour, t.Minute, t.Second, t.Year);
    return buf;
}

std::string FormatShortDateTime(const DateTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.Month, t.Day, t.Year, t.Hour,
                  t.Minute, t.Second);
    return buf;
}

}  // namespace qv
