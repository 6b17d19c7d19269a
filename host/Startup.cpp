#include "host/Startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "core/Settings.h"
#include "host/CommandLine.h"
#include "host/FormSetup.h"
#include "host/HeadlessRun.h"
#include "host/Priority.h"
#include "host/ServiceMode.h"
#include "host/ServiceUnit.h"
#include "host/SingleInstance.h"
#include "platform/ComputerName.h"
#include "resources/StringTable.h"
#ifdef QUILVANE_HAVE_QT
#include "ui/qt/DesktopRun.h"
#endif

namespace qv {
namespace {

bool DesktopExists() {
#ifdef QUILVANE_HAVE_QT
    return DesktopAvailable();
#else
    return false;
#endif
}

// Failures go to stderr always, and into a message box when a desktop can
// show one: a program started from a menu has no terminal to read.
void ShowFailure(const std::string& text, bool desktop) {
    std::fprintf(stderr, "%s\n", text.c_str());
#ifdef QUILVANE_HAVE_QT
    if (desktop) ShowDesktopMessage(text, true);
#endif
}

void ShowSuccess(const std::string& text, bool desktop) {
    std::printf("%s\n", text.c_str());
    std::fflush(stdout);
#ifdef QUILVANE_HAVE_QT
    if (desktop) ShowDesktopMessage(text, false);
#endif
}

int RunRegistration(const CommandLine& cl) {
    const bool desktop = DesktopExists();
    const UnitPlaces places = DefaultUnitPlaces();
    const RegistrationResult r = cl.registration == Registration::Install
                                     ? InstallService(places, OwnExecutablePath())
                                     : UninstallService(places);
    if (!r.ok) {
        ShowFailure(r.message, desktop);
        return 1;
    }
    if (!cl.silent) ShowSuccess(r.note.empty() ? r.message : r.message + "\n" + r.note, desktop);
    return 0;
}

std::string AlreadyRunningText() {
    char text[128];
    std::snprintf(text, sizeof text, LoadStr(SAlreadyRunning), LoadStr(SDisplayName));
    return text;
}

int Run(int argc, char** argv) {
    // First of all, while this is the only thread: threads made later
    // inherit the idle priority. Date and time texts need no locale step:
    // they come from fixed English tables, and nothing here calls setlocale,
    // so the C library stays in the "C" locale whatever LANG says.
    SetIdlePriority();

    const CommandLine cl = ParseCommandLine(argc, argv);
    if (cl.registration != Registration::None) return RunRegistration(cl);

    const bool service = IsServiceProcess();
    const bool desktop = !service && DesktopExists();

    // Held until the process ends, whichever way it ends.
    static InstanceLock lock;
    const LockFolder folder = ChooseLockFolder(std::getenv("XDG_RUNTIME_DIR"));
    const LockOutcome outcome = folder.path.empty() ? LockOutcome::Failed : lock.Acquire(folder.path);
    if (outcome == LockOutcome::HeldElsewhere) {
        ShowFailure(AlreadyRunningText(), desktop);
        return 0;
    }
    if (outcome == LockOutcome::Failed)
        std::fprintf(stderr, "quilvane: running without the single-instance lock: %s\n",
                     (folder.path.empty() ? folder.error : lock.Error()).c_str());

    Settings settings;
    try {
        settings = LoadSettingsFile(SettingsFilePath());
    } catch (const SettingsError& e) {
        ShowFailure(e.what(), desktop);
        return 1;
    }
    settings.ComputerName = GetComputerName();

    if (service) return RunService(settings);
#ifdef QUILVANE_HAVE_QT
    if (desktop) return RunDesktop(settings, true, ConfigureForm);
#endif
    return RunHeadless(settings);
}

}  // namespace

int RunQuilvane(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quilvane: %s\n", e.what());
        return 1;
    }
}

}  // namespace qv
