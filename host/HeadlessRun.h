// The run without a desktop: monitoring, log and query server, no window and
// no tray, until SIGINT or SIGTERM.
#pragma once

#include "core/Settings.h"

namespace qv {

int RunHeadless(const Settings& settings);

}  // namespace qv
