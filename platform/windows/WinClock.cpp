// The local wall clock, to the millisecond.
#include <windows.h>

#include "platform/Clock.h"

namespace qv {

namespace {

// A Clock backed by GetLocalTime, so times are local rather than UTC; each SYSTEMTIME field is
// copied into the DateTime with the same name.
class WinClock final : public Clock {
public:
    DateTime Now() override {
        SYSTEMTIME st;
        ::GetLocalTime(&st);
        DateTime t;
        t.Year = st.wYear;
        t.Month = st.wMonth;
        t.Day = st.wDay;
        t.Hour = st.wHour;
        t.Minute = st.wMinute;
        t.Second = st.wSecond;
        t.Millisecond = st.wMilliseconds;
        return t;
    }
};

}  // namespace

// One shared instance, created on the first call.
Clock& SystemClock() {
    static WinClock clock;
    return clock;
}

}  // namespace qv
