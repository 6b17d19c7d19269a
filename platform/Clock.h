// The local clock, behind an interface so tests can set the time.
#pragma once

#include "platform/DateTime.h"

namespace qv {

class Clock {
public:
    virtual ~Clock() = default;
    virtual DateTime Now() = 0;  // local time
};

Clock& SystemClock();

}  // namespace qv
