// The local wall clock, to the millisecond.
#include "platform/Clock.h"

#include <time.h>

namespace qv {

namespace {

class LinuxClock final : public Clock {
public:
    DateTime Now() override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        tm local{};
        localtime_r(&ts.tv_sec, &local);  // reentrant: no shared static result
        DateTime t;
        t.Year = local.tm_year + 1900;
        t.Month = local.tm_mon + 1;
        t.Day = local.tm_mday;
        t.Hour = local.tm_hour;
        t.Minute = local.tm_min;
        t.Second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
        t.Millisecond = static_cast<int>(ts.tv_nsec / 1000000);
        return t;
    }
};

}  // namespace

Clock& SystemClock() {
    static LinuxClock clock;
    return clock;
}

}  // namespace qv
