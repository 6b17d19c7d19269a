#include "host/windows/ServiceControl.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/ErrorText.h"
#include "platform/MainThread.h"
#include "resources/StringTable.h"

namespace qv {
namespace {

bool SameAsciiNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : char(c); };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string Failure(const char* what) {
    const DWORD err = GetLastError();
    return std::string(what) + " " + LoadStr(SDisplayName) + ": " + SystemErrorText(int(err));
}

// Runs `fn` on the main thread and waits for it; its exception comes back.
void OnMainThread(const std::function<void()>& fn) {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
    MainThread::Post([&] {
        try {
            fn();
        } catch (...) {
            error = std::current_exception();
        }
        std::lock_guard lk(m);
        done = true;
        cv.notify_all();
    });
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return done; });
    if (error) std::rethrow_exception(error);
}

struct Dispatch {
    std::function<void()> start, stop;
    HWND quitWindow = nullptr;
    SERVICE_STATUS_HANDLE handle = nullptr;
    HANDLE stopEvent = nullptr;
    bool shutdown = false;
} gService;

std::thread* gDispatcher = nullptr;
std::atomic<bool> gDispatcherEnded{false};

void Report(DWORD state, DWORD accepted = 0, DWORD wait = 0) {
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
    s.dwCurrentState = state;
    s.dwControlsAccepted = accepted;
    s.dwWaitHint = wait;
    SetServiceStatus(gService.handle, &s);
}

// Passes the request on to the service's own thread; never blocks.
void WINAPI ServiceCtrlHandler(DWORD code) {
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        gService.shutdown = code == SERVICE_CONTROL_SHUTDOWN;
        SetEvent(gService.stopEvent);
    }
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    gService.handle = RegisterServiceCtrlHandlerA(SERVICE_NAME, ServiceCtrlHandler);
    if (!gService.handle) return;
    Report(SERVICE_START_PENDING, 0, 5000);
    try {
        OnMainThread(gService.start);
    } catch (...) {
        Report(SERVICE_STOPPED);
        PostMessageA(gService.quitWindow, WM_QUIT, 0, 0);
        return;
    }
    Report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);
    WaitForSingleObject(gService.stopEvent, INFINITE);
    if (!gService.shutdown) {
        Report(SERVICE_STOP_PENDING, 0, 5000);
        OnMainThread(gService.stop);
        // Only after Stop has finished may the main loop end.
        PostMessageA(gService.quitWindow, WM_QUIT, 0, 0);
    }
    Report(SERVICE_STOPPED);
}

}  // namespace

ServiceResult InstallWindowsService(const std::string& exePath) {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return {false, Failure("Cannot install service")};
    const std::string quoted = "\"" + exePath + "\"";
    SC_HANDLE svc = CreateServiceA(scm, SERVICE_NAME, LoadStr(SDisplayName), SERVICE_ALL_ACCESS,
                                   SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS, SERVICE_DEMAND_START,
                                   SERVICE_ERROR_NORMAL, quoted.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ServiceResult r = svc ? ServiceResult{true, "Service installed successfully"}
                          : ServiceResult{false, Failure("Cannot install service")};
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return r;
}

ServiceResult UninstallWindowsService() {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return {false, Failure("Cannot uninstall service")};
    ServiceResult r{false, {}};
    SC_HANDLE svc = OpenServiceA(scm, SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (svc && DeleteService(svc)) r = {true, "Service uninstalled successfully"};
    else r.message = Failure("Cannot uninstall service");
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    return r;
}

bool AccountMatchesUser(std::string account, const std::string& user) {
    // "DOMAIN\user" and ".\user" name the user by the part after the backslash.
    const size_t slash = account.rfind('\\');
    if (slash != std::string::npos) account.erase(0, slash + 1);
    if (SameAsciiNoCase(account, "LocalSystem")) account = "SYSTEM";
    return !user.empty() && SameAsciiNoCase(account, user);
}

bool IsServiceAccount() {
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) return false;
    SC_HANDLE svc = OpenServiceA(scm, SERVICE_NAME, SERVICE_ALL_ACCESS);
    if (!svc) {
        CloseServiceHandle(scm);
        return false;
    }
    std::string account;
    bool read = false;
    DWORD needed = 0;
    QueryServiceConfigA(svc, nullptr, 0, &needed);
    if (needed) {
        std::vector<char> buf(needed, 0);
        auto* cfg = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data());
        if (QueryServiceConfigA(svc, cfg, needed, &needed)) {
            read = true;
            if (cfg->lpServiceStartName) account = cfg->lpServiceStartName;
        }
    }
    CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    if (!read) return false;
    char user[256] = {};
    DWORD size = sizeof user;
    if (!GetUserNameA(user, &size)) user[0] = 0;
    return AccountMatchesUser(account, user);
}

bool StartServiceDispatcher(std::function<void()> start, std::function<void()> stop, void* quitWindow) {
    gService.start = std::move(start);
    gService.stop = std::move(stop);
    gService.quitWindow = static_cast<HWND>(quitWindow);
    gService.stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    gDispatcherEnded = false;
    try {
        gDispatcher = new std::thread([] {
            static SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(SERVICE_NAME), ServiceMain}, {nullptr, nullptr}};
            // Returns once the service has stopped; a process that the
            // service control manager did not start ends its main loop.
            if (!StartServiceCtrlDispatcherA(table)) PostMessageA(gService.quitWindow, WM_QUIT, 0, 0);
            gDispatcherEnded = true;
            MainThread::Notify();
        });
    } catch (...) {
        return false;
    }
    return true;
}

bool JoinServiceDispatcher(int timeoutMs) {
    if (!gDispatcher) return true;
    // The dispatcher may still be handing Start or Stop over: keep running
    // them while waiting. After Stop it has only SERVICE_STOPPED to report,
    // which the manager must see before the process ends.
    if (!MainThread::WaitUntil([] { return gDispatcherEnded.load(); }, timeoutMs)) {
        // Still inside the manager's dispatcher, which offers no way to
        // cancel it: the thread is left to process exit (not detached, not
        // destroyed while joinable) rather than hang the exit forever.
        return false;
    }
    gDispatcher->join();
    delete gDispatcher;
    gDispatcher = nullptr;
    return true;
}

}  // namespace qv
