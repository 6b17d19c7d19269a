// Start-up on Windows: install and uninstall runs, the instance mutex, the
// choice between service mode and desktop mode, and the main loop.
#include <windows.h>
#undef GetComputerName  // the header's A/W macro would rename ours

#include <cstdio>
#include <memory>
#include <string>

#include "core/Settings.h"
#include "host/CommandLine.h"
#include "host/FormSetup.h"
#include "host/Startup.h"
#include "host/windows/InstanceMutex.h"
#include "host/windows/ServiceControl.h"
#include "platform/Clock.h"
#include "platform/ComputerName.h"
#include "platform/MainThread.h"
#include "platform/Resolver.h"
#include "platform/Sockets.h"
#include "platform/TcpTable.h"
#include "platform/Thread.h"
#include "resources/StringTable.h"
#include "ui/QuilvaneForm.h"
#include "ui/win32/Win32Form.h"

namespace qv {
namespace {

void ErrorBox(const std::string& text) {
    MessageBoxA(nullptr, text.c_str(), LoadStr(SDisplayName), MB_OK | MB_ICONERROR);
}

std::string OwnExePath() {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        DWORD n = GetModuleFileNameA(nullptr, path.data(), DWORD(path.size()));
        if (n < path.size()) return path.substr(0, n);
        path.resize(path.size() * 2);
    }
}

int RunRegistration(const CommandLine& cl) {
    const ServiceResult r =
        cl.registration == Registration::Install ? InstallWindowsService(OwnExePath()) : UninstallWindowsService();
    // SILENT hides the success only; a failure is always shown, and the exit
    // code tells an install script which of the two happened.
    if (!r.ok) {
        ErrorBox(r.message);
        return 1;
    }
    if (!cl.silent) MessageBoxA(nullptr, r.message.c_str(), LoadStr(SDisplayName), MB_OK | MB_ICONINFORMATION);
    return 0;
}

int RunWithForm(Settings& settings, bool serviceMode) {
    MainThread::Adopt();
    auto form = std::make_unique<TQuilvaneForm>(settings,
                                                FormServices{SystemTcpTable(), SystemResolver(), SystemClock()});
    ConfigureForm(*form);
    auto window = std::make_unique<TWin32Form>(*form);
    if (!window->Create()) return 0;
    form->SetAppMode(!serviceMode);
    window->AddTrayIcon();
    window->RegisterTaskbarCreated();
    if (serviceMode)
        StartServiceDispatcher([f = form.get()] { f->actStart.Execute(); }, [f = form.get()] { f->actStop.Execute(); },
                               window->Handle());
    window->RunMessageLoop();
    JoinServiceDispatcher(10'000);
    window->Destroy();
    window.reset();
    form.reset();
    TThread::JoinEndingWorkers(20'000);
    return 0;
}

}  // namespace

int RunQuilvane(int argc, char** argv) {
    // Before anything else: sockets for the whole process, idle priority for
    // every thread, English (United States) for the thread's locale (our own
    // date texts use fixed English tables either way).
    sock::StartSockets();
    SetThreadLocale(MAKELCID(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), SORT_DEFAULT));
    SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);

    const CommandLine cl = ParseCommandLine(argc, argv);
    if (cl.registration != Registration::None) return RunRegistration(cl);

    if (TakeInstanceMutex() == MutexOutcome::AnotherRunning) {
        char text[128];
        std::snprintf(text, sizeof text, LoadStr(SAlreadyRunning), LoadStr(SDisplayName));
        ErrorBox(text);
        return 0;
    }
    const bool serviceMode = IsServiceAccount();

    Settings settings;
    try {
        settings = LoadSettingsFile(SettingsFilePath());
    } catch (const SettingsError& e) {
        ErrorBox(e.what());
        return 1;  // so the service control manager records a failed start
    }
    settings.ComputerName = GetComputerName();
    return RunWithForm(settings, serviceMode);
}

}  // namespace qv
