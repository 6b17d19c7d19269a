// The systemd service: the unit file that INSTALL writes and UNINSTALL
// removes. The unit is started on demand only: it is never enabled.
#pragma once

#include <string>

namespace qv {

inline constexpr const char* SERVICE_UNIT_NAME = "quilvane.service";

struct UnitPlaces {
    std::string unitDir = "/etc/systemd/system";
    // A folder that exists exactly while systemd is the init system.
    std::string systemdMarker = "/run/systemd/system";
    // Looked up in PATH unless it holds a '/'.
    std::string systemctl = "systemctl";
};

// The places this run uses: the unit folder may be moved with the
// environment variable QUILVANE_UNIT_DIR.
UnitPlaces DefaultUnitPlaces();

// `path` as one double-quoted word of an ExecStart line: quotes and
// backslashes escaped, '%' and '$' doubled, control bytes as \xNN.
std::string QuoteExecPath(const std::string& path);

// The unit file's text for the program at the absolute path `exePath`.
std::string ServiceUnitText(const std::string& exePath);

// The absolute path of the running executable; empty when unknown.
std::string OwnExecutablePath();

struct RegistrationResult {
    bool ok = false;
    std::string message;  // the success, or the failure with the system's reason
    std::string note;     // how systemd learnt of it, shown with a success
};

// Writes the unit (replacing an older one), then has systemd reload its
// units when systemd runs.
RegistrationResult InstallService(const UnitPlaces& places, const std::string& exePath);
// Removes the unit, then the reload; a running service is left running.
RegistrationResult UninstallService(const UnitPlaces& places);

}  // namespace qv
