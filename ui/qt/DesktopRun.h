// The desktop run: the connection list window and the tray icon on Qt.
#pragma once

#include <functional>
#include <string>

#include "core/Settings.h"
#include "ui/QuilvaneForm.h"

namespace qv {

// True when a display (DISPLAY or WAYLAND_DISPLAY) is set and Qt can open it.
bool DesktopAvailable();

// Shows a modal message box (caption "Quilvane"), error icon when `error`.
void ShowDesktopMessage(const std::string& text, bool error);

// Runs the window and tray for a new form until Exit. appMode true: desktop
// mode (monitoring starts); false: service mode (menu has Open only).
// `configure` runs right after the form is made and before SetAppMode (the
// host uses it to install the query-server factory). Returns the process
// exit code (0). SIGINT and SIGTERM end the run the way Exit does.
int RunDesktop(const Settings& settings, bool appMode, const std::function<void(TQuilvaneForm&)>& configure);

}  // namespace qv
