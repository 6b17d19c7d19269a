// The Windows service "Quilvane": registration with the service control
// manager, the account test that chooses service mode, and the dispatcher.
#pragma once

#include <functional>
#include <string>

namespace qv {

inline constexpr const char* SERVICE_NAME = "Quilvane";

struct ServiceResult {
    bool ok = false;
    std::string message;
};

// Registers the service for `exePath` (stored in double quotes), demand
// start, own process and interactive, LocalSystem.
ServiceResult InstallWindowsService(const std::string& exePath);
ServiceResult UninstallWindowsService();

// True when `account` (as the service's configuration stores it) names the
// user `user`. "LocalSystem" runs as SYSTEM; an account written with a domain
// or ".\" prefix is compared by its user-name part. Letters A-Z without
// regard to case; an empty user never matches.
bool AccountMatchesUser(std::string account, const std::string& user);

// The current user is the account the installed service is set to use.
bool IsServiceAccount();

// Service mode: runs the dispatcher on a thread of its own. Its start and
// stop requests run `start` and `stop` on the main thread and wait for them;
// after `stop`, WM_QUIT is posted to `quitWindow` (a window of the main
// thread). False when the dispatcher thread could not be made.
bool StartServiceDispatcher(std::function<void()> start, std::function<void()> stop, void* quitWindow);

// Main thread, after its loop: joins the dispatcher thread, running the
// hand-overs it still makes, for at most `timeoutMs`. False when it had not
// ended by then. True at once when no dispatcher was started.
bool JoinServiceDispatcher(int timeoutMs);

}  // namespace qv
