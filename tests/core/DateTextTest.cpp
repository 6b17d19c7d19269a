/*
 * Checks the date-text functions against one table of dates, each with its expected weekday and
 * both text layouts. The table is then reused twice: once to check every month abbreviation in the
 * long layout, and once under a foreign C locale to show the output does not follow the process
 * locale.
 */
#include "core/DateText.h"

#include <gtest/gtest.h>

#include <string>

#include "ForeignLocale.h"

namespace qv {
namespace {

struct DateCase {
    DateTime t;
    int weekday;  // 0 = Sunday
    const char* longText;
    const char* shortText;
};

// The dates cover calendar edges. 1900 is not a leap year, so Feb 28 (Wed) is followed by Mar 1
// (Thu). 2000 is a leap year. 2038-01-19 03:14:08 is one second past the largest signed 32-bit
// Unix time.
const DateCase kDates[] = {
    {{2004, 3, 2, 9, 15, 7}, 2, "Tue Mar 02 09:15:07 2004", "03/02/2004 09:15:07"},
    {{2004, 3, 2, 11, 40, 52}, 2, "Tue Mar 02 11:40:52 2004", "03/02/2004 11:40:52"},
    {{2000, 2, 29, 23, 59, 59}, 2, "Tue Feb 29 23:59:59 2000", "02/29/2000 23:59:59"},
    {{1900, 2, 28, 0, 0, 0}, 3, "Wed Feb 28 00:00:00 1900", "02/28/1900 00:00:00"},
    {{1900, 3, 1, 0, 0, 0}, 4, "Thu Mar 01 00:00:00 1900", "03/01/1900 00:00:00"},
    {{1970, 1, 1, 0, 0, 0}, 4, "Thu Jan 01 00:00:00 1970", "01/01/1970 00:00:00"},
    {{2001, 1, 1, 12, 0, 0}, 1, "Mon Jan 01 12:00:00 2001", "01/01/2001 12:00:00"},
    {{2100, 3, 1, 1, 2, 3}, 1, "Mon Mar 01 01:02:03 2100", "03/01/2100 01:02:03"},
    {{2024, 12, 31, 18, 30, 0}, 2, "Tue Dec 31 18:30:00 2024", "12/31/2024 18:30:00"},
    {{1899, 12, 30, 0, 0, 0}, 6, "Sat Dec 30 00:00:00 1899", "12/30/1899 00:00:00"},
    {{2038, 1, 19, 3, 14, 8}, 2, "Tue Jan 19 03:14:08 2038", "01/19/2038 03:14:08"},
};

TEST(DateText, WeekdayAndBothLayouts) {
    for (const auto& c : kDates) {
        // Each failure is labelled with the case's long text, so the failing row can be found
        // inside the loop.
        SCOPED_TRACE(c.longText);
        EXPECT_EQ(DayOfWeek(c.t), c.weekday);
        EXPECT_EQ(FormatLongDateTime(c.t), c.longText);
        EXPECT_EQ(FormatShortDateTime(c.t), c.shortText);
    }
}

TEST(DateText, EveryMonthName) {
    const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The long layout begins with a three-letter weekday and a space, so the month is characters 4
    // to 6; "Tue Mar 02 ..." gives "Mar".
    for (int m = 1; m <= 12; ++m)
        EXPECT_EQ(FormatLongDateTime({2021, m, 15, 0, 0, 0}).substr(4, 3), names[m - 1]);
}

TEST(DateText, IgnoresTheProcessLocale) {
    const std::string& name = test::ForeignLocaleName();
    if (name.empty()) GTEST_SKIP() << "no other locale on this machine";
    // LC_ALL holds the foreign locale only for this loop; the scope then restores "C" for later
    // tests.
    test::LocaleScope scope(name);
    for (const auto& c : kDates) {
        EXPECT_EQ(FormatLongDateTime(c.t), c.longText);
        EXPECT_EQ(FormatShortDateTime(c.t), c.shortText);
    }
}

}  // namespace
}  // namespace qv
