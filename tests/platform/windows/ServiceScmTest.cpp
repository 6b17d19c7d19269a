// The service through the service control manager, driving a copy of the
// real Quilvane.exe: /INSTALL and /UNINSTALL register and remove it with the
// right fields, and a started service monitors until it is stopped.
#include <gtest/gtest.h>

#include "WinLoopback.h"  // winsock2.h before windows.h

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/TempFolder.h"
#include "host/windows/InstanceMutex.h"
#include "host/windows/ServiceControl.h"
#include "resources/StringTable.h"
#include "support/Fakes.h"

using namespace qv;

namespace {

// CMake hands us the build's path; under wine a Unix path is reached via Z:.
std::string WindowsPath(std::string p) {
    if (!p.empty() && p[0] == '/') p = "Z:" + p;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

struct ProgramRun {
    DWORD code = 0xE0;    // exit code, or a value no run returns
    std::string boxTitle;  // the caption of a message box it showed, closed by us
    std::string boxText;   // and the texts of its static controls
};

std::string StaticTexts(HWND box) {
    std::string texts;
    EnumChildWindows(
        box,
        [](HWND w, LPARAM p) -> BOOL {
            char cls[32] = {}, text[512] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (_stricmp(cls, "Static") == 0 && GetWindowTextA(w, text, sizeof text) > 0)
                *reinterpret_cast<std::string*>(p) += text;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// The top-level dialog (a message box) of process `pid`, if it shows one.
HWND DialogOf(DWORD pid) {
    struct Find {
        DWORD pid;
        HWND found;
    } find{pid, nullptr};
    EnumWindows(
        [](HWND w, LPARAM p) -> BOOL {
            auto* f = reinterpret_cast<Find*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            char cls[32] = {};
            GetClassNameA(w, cls, sizeof cls);
            if (owner != f->pid || std::string(cls) != "#32770" || !IsWindowVisible(w)) return TRUE;
            f->found = w;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&find));
    return find.found;
}

// Runs `exe` with `args` and waits for it; a message box it shows is noted
// and closed, as a user would, so that a failure cannot hang the test.
ProgramRun RunAndWait(const std::string& exe, const std::string& args) {
    ProgramRun run;
    std::string cmd = "\"" + exe + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return run;
    run.code = 0xE1;
    for (int waited = 0; waited < 30'000; waited += 100) {
        if (WaitForSingleObject(pi.hProcess, 100) == WAIT_OBJECT_0) {
            GetExitCodeProcess(pi.hProcess, &run.code);
            break;
        }
        if (HWND box = DialogOf(pi.dwProcessId); box && run.boxTitle.empty()) {
            char title[128] = {};
            GetWindowTextA(box, title, sizeof title);
            run.boxTitle = title[0] ? title : "(untitled)";
            run.boxText = StaticTexts(box);
            PostMessageA(box, WM_COMMAND, IDOK, 0);
        }
    }
    if (run.code == 0xE1) TerminateProcess(pi.hProcess, 0xE2);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return run;
}

struct Handle {
    SC_HANDLE h = nullptr;
    ~Handle() {
        if (h) CloseServiceHandle(h);
    }
};

class WindowsService : public ::testing::Test {
protected:
    void SetUp() override {
        scm.h = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        ASSERT_NE(scm.h, nullptr) << GetLastError();
        RemoveLeftover();
        // The program reads Quilvane.cfg beside itself, so it runs from a copy.
        exe = WindowsPath(dir.File("Quilvane.exe"));
        std::filesystem::copy_file(WindowsPath(QUILVANE_EXE), exe);
        log = dir.File("quilvane.log");
        test::WriteFileBytes(log, "");  // appended to, never created
        test::WriteFileBytes(dir.File("Quilvane.cfg"), "Port=" + std::to_string(listener.port()) + "\r\nLogFile=" +
                                                           log + "\r\nTimeOut=200\r\nSingleLine=False\r\n");
    }
    void TearDown() override { RemoveLeftover(); }

    void RemoveLeftover() {
        Handle svc{OpenServiceA(scm.h, SERVICE_NAME, SERVICE_ALL_ACCESS)};
        if (!svc.h) return;
        SERVICE_STATUS s{};
        ControlService(svc.h, SERVICE_CONTROL_STOP, &s);
        test::Eventually([&] { return QueryServiceStatus(svc.h, &s) && s.dwCurrentState == SERVICE_STOPPED; });
        DeleteService(svc.h);
    }

    std::vector<char> Config(SC_HANDLE svc) {
        DWORD needed = 0;
        QueryServiceConfigA(svc, nullptr, 0, &needed);
        std::vector<char> buf(needed ? needed : 1);
        if (!QueryServiceConfigA(svc, reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buf.data()), needed, &needed))
            buf.clear();
        return buf;
    }

    DWORD StateOf(SC_HANDLE svc, DWORD* pid = nullptr) {
        SERVICE_STATUS_PROCESS s{};
        DWORD needed = 0;
        if (!QueryServiceStatusEx(svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &needed))
            return 0;
        if (pid) *pid = s.dwProcessId;
        return s.dwCurrentState;
    }

    bool Logged(const std::string& what) { return test::ReadFileBytes(log).find(what) != std::string::npos; }

    Handle scm;
    test::TempFolder dir;
    wintest::Listener listener;
    std::string exe, log;
};

TEST_F(WindowsService, InstallRegistersTheFieldsAndUninstallRemovesThem) {
    const ProgramRun install = RunAndWait(exe, "/INSTALL /SILENT");
    ASSERT_EQ(install.code, 0u);
    EXPECT_EQ(install.boxTitle, "") << "SILENT shows no box on success";
    {
        Handle svc{OpenServiceA(scm.h, SERVICE_NAME, SERVICE_QUERY_CONFIG)};
        ASSERT_NE(svc.h, nullptr) << "not registered: " << GetLastError();
        const std::vector<char> buf = Config(svc.h);
        ASSERT_FALSE(buf.empty());
        const auto* cfg = reinterpret_cast<const QUERY_SERVICE_CONFIGA*>(buf.data());
        EXPECT_EQ(cfg->dwServiceType, DWORD(0x110)) << "own process, interactive";
        EXPECT_EQ(cfg->dwStartType, DWORD(SERVICE_DEMAND_START));
        EXPECT_EQ(cfg->dwErrorControl, DWORD(SERVICE_ERROR_NORMAL));
        EXPECT_STREQ(cfg->lpBinaryPathName, ("\"" + exe + "\"").c_str());
        EXPECT_STREQ(cfg->lpServiceStartName, "LocalSystem");
        EXPECT_STREQ(cfg->lpDisplayName, LoadStr(SDisplayName));
    }
    ASSERT_EQ(RunAndWait(exe, "/UNINSTALL /SILENT").code, 0u);
    Handle gone{OpenServiceA(scm.h, SERVICE_NAME, SERVICE_QUERY_CONFIG)};
    EXPECT_EQ(gone.h, nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_SERVICE_DOES_NOT_EXIST));
}

// A failed registration is shown even with SILENT, and the exit code says
// so: an install script must not take it for a success.
TEST_F(WindowsService, AFailedRegistrationIsShownAndExitsNonZero) {
    const ProgramRun uninstall = RunAndWait(exe, "/UNINSTALL /SILENT");  // nothing is installed
    EXPECT_EQ(uninstall.code, 1u);
    EXPECT_EQ(uninstall.boxTitle, LoadStr(SDisplayName));

    ASSERT_EQ(RunAndWait(exe, "/INSTALL /SILENT").code, 0u);
    const ProgramRun again = RunAndWait(exe, "/INSTALL /SILENT");  // the name is taken
    EXPECT_EQ(again.code, 1u);
    EXPECT_EQ(again.boxTitle, LoadStr(SDisplayName));
}

// A settings file that does not convert stops the start with the message in
// a box and a failure exit code (the service control manager records it).
TEST_F(WindowsService, ASettingsErrorIsShownAndExitsNonZero) {
    test::WriteFileBytes(dir.File("Quilvane.cfg"), "Port=none\r\nLogFile=" + log + "\r\nTimeOut=200\r\n");
    const ProgramRun run = RunAndWait(exe, "");
    EXPECT_EQ(run.code, 1u);
    EXPECT_EQ(run.boxTitle, LoadStr(SDisplayName));
    EXPECT_EQ(run.boxText, "'none' is not a valid integer value.");
}

// While one instance runs, a second start says so in a box and leaves.
TEST_F(WindowsService, ASecondInstanceIsRefusedWithABox) {
    std::string cmd = "\"" + exe + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION first{};
    ASSERT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &first));
    const bool holds = test::Eventually([] {
        HANDLE m = OpenMutexA(SYNCHRONIZE, FALSE, INSTANCE_MUTEX_NAME);
        if (m) CloseHandle(m);
        return m != nullptr;
    }, 30'000);

    const ProgramRun second = holds ? RunAndWait(exe, "") : ProgramRun{};
    TerminateProcess(first.hProcess, 0);
    WaitForSingleObject(first.hProcess, 10'000);
    CloseHandle(first.hThread);
    CloseHandle(first.hProcess);

    ASSERT_TRUE(holds) << "the first instance never took the mutex";
    EXPECT_EQ(second.code, 0u);
    EXPECT_EQ(second.boxTitle, LoadStr(SDisplayName));
    EXPECT_EQ(second.boxText, "The Quilvane is already running.");
}

// Wine's service control manager starts services as the prefix's own user,
// never as SYSTEM, so the installed LocalSystem account would send the
// program into desktop mode. The test points the registration at the
// current user, written ".\user" as the control panel writes it: that also
// checks the prefix comparison in the program's account test. An account
// other than LocalSystem may not be interactive, so the type loses that bit.
TEST_F(WindowsService, StartedByTheManagerItMonitorsUntilStopped) {
    ASSERT_EQ(RunAndWait(exe, "/INSTALL /SILENT").code, 0u);
    Handle svc{OpenServiceA(scm.h, SERVICE_NAME, SERVICE_ALL_ACCESS)};
    ASSERT_NE(svc.h, nullptr);
    char user[256] = {};
    DWORD size = sizeof user;
    ASSERT_TRUE(GetUserNameA(user, &size));
    const std::string account = std::string(".\\") + user;
    ASSERT_TRUE(ChangeServiceConfigA(svc.h, SERVICE_WIN32_OWN_PROCESS, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, nullptr, nullptr,
                                     nullptr, nullptr, account.c_str(), "", nullptr))
        << GetLastError();

    ASSERT_TRUE(StartServiceA(svc.h, 0, nullptr)) << GetLastError();
    DWORD pid = 0;
    ASSERT_TRUE(test::Eventually([&] { return StateOf(svc.h, &pid) == SERVICE_RUNNING; }, 30'000)) << StateOf(svc.h);
    ASSERT_NE(pid, 0u);
    HANDLE proc = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    ASSERT_NE(proc, nullptr);

    // Start ran on the program's main thread: a client is seen and logged.
    wintest::Socket client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to = wintest::At("127.0.0.1", listener.port());
    ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    wintest::Socket accepted = listener.Accept();
    EXPECT_TRUE(test::Eventually([&] { return Logged("Connect: IP Address - 127.0.0.1"); }, 30'000))
        << test::ReadFileBytes(log);

    SERVICE_STATUS s{};
    ASSERT_TRUE(ControlService(svc.h, SERVICE_CONTROL_STOP, &s)) << GetLastError();
    EXPECT_TRUE(test::Eventually([&] { return StateOf(svc.h) == SERVICE_STOPPED; }, 30'000)) << StateOf(svc.h);
    // Stop ran before the loop ended, and the process left cleanly.
    EXPECT_EQ(WaitForSingleObject(proc, 30'000), WAIT_OBJECT_0);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(proc, &code);
    CloseHandle(proc);
    EXPECT_EQ(code, 0u);
}

}  // namespace
