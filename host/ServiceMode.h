// Service mode: the run that systemd starts as the installed unit. No
// window and no tray; monitoring runs from process start to SIGTERM.
#pragma once

#include <string>
#include <string_view>

#include "core/Settings.h"

namespace qv {

// True when `cgroupText`, laid out as /proc/<pid>/cgroup, puts the process
// in the unit's cgroup: the unified hierarchy's path (or, on the legacy
// layout, systemd's own hierarchy's) ends in "/quilvane.service".
bool InServiceUnit(std::string_view cgroupText);

// InServiceUnit for this process. The cgroup file read may be replaced by
// the file named in QUILVANE_CGROUP_FILE, so a test can place a process
// as the unit would be.
bool IsServiceProcess();

// Starts monitoring at once, tells systemd it is ready when it asked to be
// told, and on SIGTERM (or SIGINT) stops monitoring and returns 0.
int RunService(const Settings& settings);

}  // namespace qv
