// Date-time texts of the log, the list and the query replies. Day and month
// names are fixed English (United States): no process locale is involved.
#pragma once

#include <string>

#include "platform/DateTime.h"

namespace qv {

// 0 = Sunday .. 6 = Saturday.
int DayOfWeek(const DateTime& t);
// "ddd mmm dd hh:nn:ss yyyy", e.g. "Tue Mar 02 09:15:07 2004".
std::string FormatLongDateTime(const DateTime& t);
// "mm/dd/yyyy hh:nn:ss", e.g. "03/02/2004 09:15:07".
std::string FormatShortDateTime(const DateTime& t);

}  // namespace qv
