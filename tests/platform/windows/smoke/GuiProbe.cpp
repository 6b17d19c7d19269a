// Looks at a running Quilvane.exe from outside, as a second process in the
// same wine prefix, for the GUI smoke run:
//   forget      removes the saved position, so that quit can see it saved
//   rows N      waits until the list view holds N rows (20 s)
//   caption T   the first row's caption is T
//   open        double click on the tray icon, as the shell reports it; the
//               window must become visible
//   quit        ends the message loop; the program must exit with 0 and
//               leave its 16-byte "Position" in the registry
// Prints what it saw; exit code 0 when the check held.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr UINT kTrayId = 44663;
constexpr UINT kTrayCallback = WM_USER + 1;

HWND MainWindow() { return FindWindowA("TQuilvaneForm", nullptr); }

HWND ListView(HWND main) { return main ? FindWindowExA(main, nullptr, WC_LISTVIEWA, nullptr) : nullptr; }

template <class Check>
bool Within(int ms, Check check) {
    for (int waited = 0;; waited += 100) {
        if (check()) return true;
        if (waited >= ms) return false;
        Sleep(100);
    }
}

int Rows(int want) {
    int seen = -1;
    const bool ok = Within(20'000, [&] {
        HWND list = ListView(MainWindow());
        seen = list ? int(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0)) : -1;
        return seen == want;
    });
    std::printf("list view rows: %d (want %d)\n", seen, want);
    return ok ? 0 : 1;
}

// The list view lives in the other process: its item record and text
// buffer are placed there for LVM_GETITEMTEXTA.
int Caption(const char* want) {
    HWND list = ListView(MainWindow());
    if (!list) return std::puts("no list view"), 1;
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (!proc) return std::puts("cannot open the program's process"), 1;
    constexpr SIZE_T kText = 256;
    auto* remote = static_cast<char*>(
        VirtualAllocEx(proc, nullptr, sizeof(LVITEMA) + kText, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    LVITEMA item{};
    item.iSubItem = 0;
    item.pszText = remote + sizeof(LVITEMA);
    item.cchTextMax = int(kText);
    char text[kText] = {};
    const bool wrote = remote && WriteProcessMemory(proc, remote, &item, sizeof item, nullptr);
    if (wrote) {
        SendMessageA(list, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(remote));
        ReadProcessMemory(proc, remote + sizeof(LVITEMA), text, kText - 1, nullptr);
    }
    if (remote) VirtualFreeEx(proc, remote, 0, MEM_RELEASE);
    CloseHandle(proc);
    std::printf("first row caption: \"%s\" (want \"%s\")\n", text, want);
    return std::strcmp(text, want) == 0 ? 0 : 1;
}

int Open() {
    HWND main = MainWindow();
    if (!main) return std::puts("no window"), 1;
    if (IsWindowVisible(main)) return std::puts("the window is visible before the double click"), 1;
    PostMessageA(main, kTrayCallback, kTrayId, WM_LBUTTONDBLCLK);
    const bool shown = Within(10'000, [&] { return IsWindowVisible(main) != FALSE; });
    std::printf("window %s after the double click\n", shown ? "visible" : "still hidden");
    return shown ? 0 : 1;
}

int Quit() {
    HWND main = MainWindow();
    if (!main) return std::puts("no window"), 1;
    DWORD pid = 0;
    const DWORD tid = GetWindowThreadProcessId(main, &pid);
    HANDLE proc = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!proc) return std::puts("cannot open the program's process"), 1;
    PostThreadMessageA(tid, WM_QUIT, 0, 0);
    DWORD code = STILL_ACTIVE;
    const bool ended = WaitForSingleObject(proc, 20'000) == WAIT_OBJECT_0;
    GetExitCodeProcess(proc, &code);
    CloseHandle(proc);
    if (!ended) return std::puts("the program did not end"), 1;
    std::printf("exit code %lu\n", static_cast<unsigned long>(code));

    DWORD type = 0, size = 0;
    HKEY key;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        RegQueryValueExA(key, "Position", nullptr, &type, nullptr, &size);
        RegCloseKey(key);
    }
    std::printf("Position: type %lu, %lu bytes\n", static_cast<unsigned long>(type), static_cast<unsigned long>(size));
    return code == 0 && type == REG_BINARY && size == 16 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    int rc = 2;
    if (cmd == "forget") {
        RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc");
        rc = 0;
    } else if (cmd == "rows" && argc > 2) rc = Rows(std::atoi(argv[2]));
    else if (cmd == "caption" && argc > 2) rc = Caption(argv[2]);
    else if (cmd == "open") rc = Open();
    else if (cmd == "quit") rc = Quit();
    else std::puts("usage: quilvane_gui_probe forget | rows N | caption TEXT | open | quit");
    std::fflush(stdout);
    return rc;
}
