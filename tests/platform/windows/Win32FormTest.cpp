// The Win32 list window on the real controls: header clicks sort the rows and
// mark the column, Ctrl+A and Ctrl+K reach the list through the window's own
// message loop, the popup menus carry the actions, and the close box hides.
#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "platform/MainThread.h"
#include "platform/Thread.h"
#include "support/Fakes.h"
#include "support/SortingCases.h"
#include "ui/WindowPosition.h"
#include "ui/win32/Win32Form.h"

using namespace qv;
using namespace qv::test;

namespace {

using Texts = std::vector<std::string>;

// One item of a popup menu as the menu itself holds it.
struct MenuItem {
    std::string text;  // empty for a separator
    bool separator = false;
    bool grayed = false;  // never set for a separator
    // The defaulted comparison lets EXPECT_EQ compare whole menus item by item, and PrintTo below
    // makes a mismatch readable.
    bool operator==(const MenuItem&) const = default;
};
// gtest calls this to print a MenuItem in failure messages: a separator by kind, and any other
// item by its quoted text.
void PrintTo(const MenuItem& m, std::ostream* os) {
    *os << (m.separator ? "separator" : '"' + m.text + '"') << (m.grayed ? " grayed" : "");
}

// Runs inside the modal loop of a popup menu: reads the menu the first time
// it is on screen, then types `pick` (an item's mnemonic) or, when there is
// none, Escape.
struct MenuProbe {
    // A mnemonic character to type into the menu. 0 means dismiss the menu with Escape.
    char pick = 0;
    std::vector<MenuItem> items;
    // Position of the menu's default item. GetMenuDefaultItem returns -1 as an unsigned value when
    // there is none, and the cast turns it back to -1.
    int defaultPos = -1;
    bool seen = false;
    // Counts timer calls made while no menu is visible yet. Once seen is true, the probe does
    // nothing more.
    int ticks = 0;

    // The probe that Tick works on. A timer callback gets no user data, so RunMenu sets this only
    // for as long as the menu is open.
    static MenuProbe* current;
    // This thread's menu on screen; other programs on the desktop may show
    // menus of their own at the same time.
    static HWND OwnMenuWindow() {
        HWND found = nullptr;
        EnumThreadWindows(
            GetCurrentThreadId(),
            [](HWND w, LPARAM out) -> BOOL {
                char cls[16] = {};
                GetClassNameA(w, cls, sizeof cls);
                // #32768 is the window class of popup menus. Enumerating only this thread's
                // windows skips menus shown by other programs.
                if (std::strcmp(cls, "#32768") != 0 || !IsWindowVisible(w)) return TRUE;
                *reinterpret_cast<HWND*>(out) = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    // A thread timer drives this callback. Timer messages are still dispatched inside the popup
    // menu's modal loop, so the probe can act while open() is blocked in the menu.
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD) {
        if (!current || current->seen) return;
        MenuProbe& p = *current;
        HWND menuWnd = OwnMenuWindow();
        // No menu is up yet, so keep waiting. After 400 ticks, about 10 seconds at 25 ms each,
        // EndMenu ends any menu loop so open() returns and seen stays false.
        if (!menuWnd) {
            if (++p.ticks > 400) EndMenu();  // never shown: let the test fail, not hang
            return;
        }
        p.seen = true;
        // MN_GETHMENU gets the handle from the menu window itself, so the items read are the ones
        // actually on screen.
        HMENU m = reinterpret_cast<HMENU>(SendMessageA(menuWnd, MN_GETHMENU, 0, 0));
        for (int i = 0; i < GetMenuItemCount(m); ++i) {
            char text[128] = {};
            GetMenuStringA(m, UINT(i), text, sizeof text, MF_BYPOSITION);
            const UINT state = GetMenuState(m, UINT(i), MF_BYPOSITION);
            const bool separator = (state & MF_SEPARATOR) != 0;
            // Grayed is only recorded for real items, so a separator always compares with its
            // grayed field false.
            p.items.push_back({text, separator, !separator && (state & MF_GRAYED) != 0});
        }
        p.defaultPos = int(GetMenuDefaultItem(m, TRUE, 0));
        // Posting lets the menu loop handle the key after Tick returns. A WM_CHAR with a mnemonic
        // chooses that item, and lParam 1 is a repeat count of one.
        if (p.pick) PostMessageA(menuWnd, WM_CHAR, WPARAM(p.pick), 1);
        else PostMessageA(menuWnd, WM_KEYDOWN, VK_ESCAPE, 1);
    }
};
MenuProbe* MenuProbe::current = nullptr;

class Win32FormTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The window saves its bounds when it goes: into this test's own key,
        // not the one the registry tests and the smoke look at.
        key = "Software\\QuilvaneTests\\Win32Form-" + std::to_string(GetCurrentProcessId());
        // Each run gets its own key: the process id in the name keeps parallel runs apart.
        ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                                  nullptr, &userRoot, nullptr),
                  ERROR_SUCCESS);
        // From here on, HKEY_CURRENT_USER in this process maps to userRoot, so anything the window
        // saves lands under the test key.
        ASSERT_EQ(RegOverridePredefKey(HKEY_CURRENT_USER, userRoot), ERROR_SUCCESS);

        MainThread::Adopt();
        settings.Port = Port(4100);
        settings.TimeOut = 20;
        table.Push(std::vector<MIB_TCPROW>{});
        // The form runs on the fixture's fakes. The scripted table starts with one empty result,
        // and rows arrive only through Add.
        form = std::make_unique<TQuilvaneForm>(settings, FormServices{table, resolver, clock, 20});
        window = std::make_unique<TWin32Form>(*form);
        ASSERT_TRUE(window->Create());
        // The list view is found by its class among the form window's children. All row, header
        // and key tests go through this handle.
        list = FindWindowExA(window->Handle(), nullptr, WC_LISTVIEWA, nullptr);
        ASSERT_NE(list, nullptr);
        Pump();
    }
    void TearDown() override {
        // The window holds a reference to the form, so it must go first. Ending workers are then
        // joined so that none outlives the fixture's fakes.
        window.reset();
        form.reset();
        TThread::JoinEndingWorkers(20'000);
        if (userRoot) {
            // Restores the real HKEY_CURRENT_USER before the test key is closed and deleted.
            RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
            RegCloseKey(userRoot);
            RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
            RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\QuilvaneTests");  // fails while another run holds its key
        }
    }

    // Window messages and main-thread hand-overs until both queues are empty.
    void Pump() {
        MSG msg;
        // Keeps looping while either queue did work, because a hand-over can post window messages
        // and a message can queue a hand-over. The loop ends after one full pass in which neither
        // did any work.
        for (bool more = true; more;) {
            more = MainThread::ProcessPending();
            while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&msg);
                DispatchMessageA(&msg);
                more = true;
            }
        }
    }

    // A row for a record the test owns, handed over as the tracker would.
    TConnectionInfo* Add(uint32_t ip, const std::string& host, DateTime t = {2004, 3, 2, 9, 0, 0, 0}) {
        // The fixture owns the records and the form gets raw pointers. records is declared before
        // form, so the records are destroyed after the form.
        records.push_back(Record(records.size(), ip, host, t));
        form->ConnectionAdded(records.back().get());
        Pump();
        return records.back().get();
    }
    void AddSortingRows() {
        for (const SortingRow& r : SortingRows()) Add(r.ip, r.host, r.connected);
    }

    // The column's texts as the list view holds them, top to bottom.
    Texts Column(int c) const {
        Texts out;
        // Reads each cell with LVM_GETITEMTEXTA into a 128-byte buffer. A longer text would come
        // back cut.
        for (int i = 0; i < ListView_GetItemCount(list); ++i) {
            char buf[128] = {};
            LVITEMA item{};
            item.iSubItem = c;
            item.pszText = buf;
            item.cchTextMax = sizeof buf;
            SendMessageA(list, LVM_GETITEMTEXTA, WPARAM(i), reinterpret_cast<LPARAM>(&item));
            out.push_back(buf);
        }
        return out;
    }
    std::vector<int> SelectedRows() const {
        std::vector<int> rows;
        // Starting from -1 finds the first selected row. Each found index becomes the start of the
        // next search, until the search returns -1.
        for (int i = -1; (i = ListView_GetNextItem(list, i, LVNI_SELECTED)) >= 0;) rows.push_back(i);
        return rows;
    }
    void Select(std::initializer_list<int> rows) {
        // Only adds to the selection: rows selected earlier stay selected.
        for (int r : rows) ListView_SetItemState(list, r, LVIS_SELECTED, LVIS_SELECTED);
        Pump();
    }

    HWND Header() const { return ListView_GetHeader(list); }
    // A left click in the middle of the column's header.
    void ClickHeader(int c) {
        RECT r{};
        ASSERT_TRUE(Header_GetItemRect(Header(), c, &r));
        // The centre of the header item in header client coordinates, which is what mouse messages
        // to the header expect.
        const LPARAM at = MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
        // A down and up pair sent straight to the header makes it report a column click to its
        // parent, as a real click would.
        SendMessageA(Header(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageA(Header(), WM_LBUTTONUP, 0, at);
        Pump();
    }
    // The header's image, or NoMark when it shows none.
    int HeaderMark(int c) const {
        HDITEMA h{};
        h.mask = HDI_FORMAT | HDI_IMAGE;
        SendMessageA(Header(), HDM_GETITEMA, WPARAM(c), reinterpret_cast<LPARAM>(&h));
        // Without HDF_IMAGE the header shows no image and iImage means nothing, hence the NoMark
        // value.
        return (h.fmt & HDF_IMAGE) ? h.iImage : NoMark;
    }

    // A key pressed and released on `target` with the given modifiers held,
    // run through the window's own message loop (accelerators included).
    void Press(HWND target, UINT vk, bool ctrl, bool shift = false, bool alt = false) {
        // The keyboard state is faked so that modifier checks during dispatch see the chosen keys.
        // The saved state is put back afterwards.
        BYTE saved[256], keys[256];
        GetKeyboardState(saved);
        std::memcpy(keys, saved, sizeof keys);
        // 0x80 is the key-down bit. Both the generic and the left-hand codes are set, so either
        // kind of check sees the key.
        keys[VK_CONTROL] = keys[VK_LCONTROL] = ctrl ? 0x80 : 0;
        keys[VK_SHIFT] = keys[VK_LSHIFT] = shift ? 0x80 : 0;
        keys[VK_MENU] = keys[VK_LMENU] = alt ? 0x80 : 0;
        SetKeyboardState(keys);
        // Repeat count 1, plus bit 29 (the context code) when Alt is held, as Windows sets on
        // WM_SYSKEY messages. Key up also adds bits 30 and 31.
        const LPARAM lp = 1 | (alt ? LPARAM(1) << 29 : 0);
        PostMessageA(target, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, lp);
        PostMessageA(target, alt ? WM_SYSKEYUP : WM_KEYUP, vk, lp | LPARAM(0xC0000000));
        // Posted after the two keys, so RunMessageLoop handles both of them, accelerators
        // included, and then returns on WM_QUIT.
        PostQuitMessage(0);
        window->RunMessageLoop();
        SetKeyboardState(saved);
        Pump();
    }

    // Opens a popup menu with `open`, reads it, and picks the item whose
    // mnemonic is `pick` (0: none, the menu is dismissed).
    MenuProbe RunMenu(const std::function<void()>& open, char pick) {
        MenuProbe probe;
        probe.pick = pick;
        MenuProbe::current = &probe;
        // A timer with no window, so Tick is dispatched by the popup menu's modal loop while
        // open() blocks.
        const UINT_PTR timer = SetTimer(nullptr, 0, 25, MenuProbe::Tick);
        open();
        KillTimer(nullptr, timer);
        MenuProbe::current = nullptr;
        // Runs the command the chosen item posted, and any hand-overs that command queued.
        Pump();
        return probe;
    }
    void OpenListMenu() {
        RECT r;
        GetWindowRect(list, &r);
        // WM_CONTEXTMENU carries screen coordinates. The point lies inside the list, as a right
        // click there would give.
        SendMessageA(list, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(list), MAKELPARAM(r.left + 20, r.top + 40));
    }
    // The tray notification as the shell sends it: the icon id in wParam and the mouse message in
    // lParam.
    void OpenTrayMenu() { SendMessageA(window->Handle(), WM_TRAYNOTIFY, TRAY_ICON_ID, WM_RBUTTONUP); }

    std::string key;
    HKEY userRoot = nullptr;
    ScriptedTable table;
    FakeResolver resolver;
    SteppingClock clock;
    Settings settings;
    std::vector<std::unique_ptr<TConnectionInfo>> records;
    std::unique_ptr<TQuilvaneForm> form;
    std::unique_ptr<TWin32Form> window;
    HWND list = nullptr;
};

TEST_F(Win32FormTest, HeaderClicksSortTheRowsAndMarkTheColumn) {
    AddSortingRows();
    EXPECT_EQ(Column(0), (Texts{"10.0.0.10", "9.0.0.1", "10.0.0.2", "10.0.0.1"})) << "found order, no column chosen";
    for (int c = 0; c < ColumnCount; ++c) EXPECT_EQ(HeaderMark(c), NoMark) << "column " << c;
    HIMAGELIST marks = reinterpret_cast<HIMAGELIST>(SendMessageA(Header(), HDM_GETIMAGELIST, 0, 0));
    ASSERT_NE(marks, nullptr);
    EXPECT_EQ(ImageList_GetImageCount(marks), 3) << "row image, up and down triangles";

    // The clicks apply one after another, so each step's expected order depends on the sort that
    // the previous steps left.
    for (const SortingStep& s : SortingSteps()) {
        ClickHeader(s.click);
        EXPECT_EQ(Column(0), s.order) << "after a click on column " << s.click;
        for (int c = 0; c < ColumnCount; ++c)
            EXPECT_EQ(HeaderMark(c), s.marks[c]) << "column " << c << " after a click on " << s.click;
    }
    // The other columns moved with their rows.
    EXPECT_EQ(Column(1), (Texts{"beta", "alpha", "Gamma", "ALPHA"}));
    EXPECT_EQ(Column(2).back(), "Mon Mar 01 08:00:00 2004");

    // A row found now takes its sorted place.
    ClickHeader(ColIPAddress);
    Add(Ip(10, 0, 0, 3), "delta");
    EXPECT_EQ(Column(0), (Texts{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.10"}));
    EXPECT_EQ(Column(1)[3], "delta");
    EXPECT_EQ(HeaderMark(ColIPAddress), MarkAscending);
}

TEST_F(Win32FormTest, SelectionFollowsItsRowsThroughASort) {
    AddSortingRows();  // 10.0.0.10, 9.0.0.1, 10.0.0.2, 10.0.0.1
    Select({0, 2});
    ASSERT_EQ(form->lvConnections.SelectedCount(), 2u);
    ClickHeader(ColIPAddress);
    EXPECT_EQ(SelectedRows(), (std::vector<int>{2, 3}));  // 10.0.0.2 and 10.0.0.10
    // The form's row model and the control must agree row by row, and on the focused row too.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(form->lvConnections.Row(size_t(r)).Selected, ListView_GetItemState(list, r, LVIS_SELECTED) != 0)
            << "row " << r;
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), form->lvConnections.FocusIndex());
}

// A single added row gets the focus mark but no selection, in both the count and the list of
// selected rows.
TEST_F(Win32FormTest, TheFirstRowCarriesTheFocusMarkUnselected) {
    Add(Ip(10, 0, 0, 5), "first");
    EXPECT_EQ(ListView_GetNextItem(list, -1, LVNI_FOCUSED), 0);
    EXPECT_TRUE(SelectedRows().empty());
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u);
}

TEST_F(Win32FormTest, CtrlAloneWithASelectsEveryRow) {
    AddSortingRows();
    struct Case {
        const char* keys;
        bool ctrl, shift, alt;
        bool selectsAll;
    } cases[] = {
        {"Ctrl+A", true, false, false, true},
        {"Ctrl+Shift+A", true, true, false, false},
        {"Alt+A", false, false, true, false},
        {"Ctrl+Alt+A", true, false, true, false},
        {"A", false, false, false, false},
    };
    for (const Case& c : cases) {
        // Clears the selection in the control, then checks that the form saw the change, so a
        // leftover selection cannot make a case pass.
        for (int r = 0; r < 4; ++r) ListView_SetItemState(list, r, 0, LVIS_SELECTED);
        Pump();
        ASSERT_EQ(form->lvConnections.SelectedCount(), 0u);
        Press(list, 'A', c.ctrl, c.shift, c.alt);
        EXPECT_EQ(ListView_GetSelectedCount(list), c.selectsAll ? 4u : 0u) << c.keys;
        EXPECT_EQ(form->lvConnections.SelectedCount(), c.selectsAll ? 4u : 0u) << c.keys;
    }
}

TEST_F(Win32FormTest, CtrlAWithNoRowsSelectsNothing) {
    // With an empty list, Ctrl+A must leave the count at zero both in the control and in the form.
    Press(list, 'A', true);
    EXPECT_EQ(ListView_GetSelectedCount(list), 0u);
    EXPECT_EQ(form->lvConnections.SelectedCount(), 0u);
}

TEST_F(Win32FormTest, CtrlKClosesTheSelectedConnectionsFromTheBottomUp) {
    AddSortingRows();  // 10.0.0.10, 9.0.0.1, 10.0.0.2, 10.0.0.1
    form->actOpen.Execute();
    Pump();
    ASSERT_EQ(GetForegroundWindow(), window->Handle()) << "the accelerators serve the active window";

    Press(list, 'K', true);
    EXPECT_TRUE(table.Dropped().empty()) << "nothing selected: Ctrl+K does nothing";

    Select({0, 1, 3});
    // Rows are selected now, so any drop here would mean the plain key was taken for the shortcut.
    Press(list, 'K', false);
    EXPECT_TRUE(table.Dropped().empty()) << "K alone is no shortcut";

    Press(list, 'K', true);
    EXPECT_EQ(table.DroppedRemotes(), (std::vector<uint32_t>{Ip(10, 0, 0, 1), Ip(9, 0, 0, 1), Ip(10, 0, 0, 10)}));
    // MIB_TCP_STATE_DELETE_TCB is the state that asks SetTcpEntry to close a TCP connection, so
    // each dropped row is a close request.
    for (const MIB_TCPROW& r : table.Dropped()) EXPECT_EQ(r.dwState, MIB_TCP_STATE_DELETE_TCB);
    EXPECT_EQ(ListView_GetItemCount(list), 4) << "rows stay until the tracker finds them gone";
}

TEST_F(Win32FormTest, TheListMenuClosesTheSelectedConnections) {
    AddSortingRows();  // 10.0.0.10, 9.0.0.1, 10.0.0.2, 10.0.0.1
    form->actOpen.Execute();
    Pump();

    // While the item is greyed, typing its mnemonic 'c' must not close anything.
    MenuProbe none = RunMenu([&] { OpenListMenu(); }, 'c');
    ASSERT_TRUE(none.seen);
    EXPECT_EQ(none.items, (std::vector<MenuItem>{{"&Close Connection(s)\tCtrl+K", false, true}}))
        << "greyed while nothing is selected";
    EXPECT_TRUE(table.Dropped().empty());

    Select({1, 2});
    MenuProbe some = RunMenu([&] { OpenListMenu(); }, 'c');
    ASSERT_TRUE(some.seen);
    EXPECT_EQ(some.items, (std::vector<MenuItem>{{"&Close Connection(s)\tCtrl+K", false, false}}));
    EXPECT_EQ(table.DroppedRemotes(), (std::vector<uint32_t>{Ip(10, 0, 0, 2), Ip(9, 0, 0, 1)}));
    EXPECT_EQ(ListView_GetItemCount(list), 4);
}

TEST_F(Win32FormTest, TheTrayMenuInDesktopModeRunsItsActions) {
    form->SetAppMode(true);
    Pump();
    // Start is greyed here, so the first menu is expected to show Stop enabled and Start greyed.
    ASSERT_FALSE(form->actStart.Enabled);

    MenuProbe running = RunMenu([&] { OpenTrayMenu(); }, 't');  // S&top
    ASSERT_TRUE(running.seen);
    const std::vector<MenuItem> expected{{"&Open", false, false}, {"", true, false},  {"&Start", false, true},
                                         {"S&top", false, false}, {"", true, false}, {"E&xit", false, false}};
    EXPECT_EQ(running.items, expected);
    EXPECT_EQ(running.defaultPos, 0) << "Open is the default item";
    EXPECT_TRUE(form->actStart.Enabled) << "Stop ran";
    EXPECT_FALSE(form->actStop.Enabled);

    MenuProbe stopped = RunMenu([&] { OpenTrayMenu(); }, 'o');  // &Open
    ASSERT_TRUE(stopped.seen);
    // Once Stop has run, Start at position 2 is live and Stop at position 3 is greyed.
    EXPECT_FALSE(stopped.items[2].grayed);
    EXPECT_TRUE(stopped.items[3].grayed);
    EXPECT_TRUE(IsWindowVisible(window->Handle())) << "Open ran";
}

TEST_F(Win32FormTest, TheTrayMenuInServiceModeHoldsOpenAlone) {
    form->SetAppMode(false);
    Pump();
    // With pick 0 the probe dismisses the menu with Escape, so no action runs.
    MenuProbe probe = RunMenu([&] { OpenTrayMenu(); }, 0);
    ASSERT_TRUE(probe.seen);
    EXPECT_EQ(probe.items, (std::vector<MenuItem>{{"&Open", false, false}}));
    EXPECT_EQ(probe.defaultPos, 0);
}

TEST_F(Win32FormTest, TheCloseBoxOnlyHidesAndKeepsRowsSelectionAndSort) {
    AddSortingRows();
    EXPECT_FALSE(IsWindowVisible(window->Handle())) << "created hidden";
    SendMessageA(window->Handle(), WM_TRAYNOTIFY, TRAY_ICON_ID, WM_LBUTTONDBLCLK);
    Pump();
    ASSERT_TRUE(IsWindowVisible(window->Handle())) << "the tray icon's double click opens it";
    ClickHeader(ColIPAddress);
    Select({1});

    // Sent as the close box sends it. The window must only hide, so the rows, the selection and
    // the sort all survive until it is opened again.
    SendMessageA(window->Handle(), WM_CLOSE, 0, 0);
    Pump();
    ASSERT_TRUE(IsWindow(window->Handle())) << "not destroyed";
    EXPECT_FALSE(IsWindowVisible(window->Handle()));

    form->actOpen.Execute();
    Pump();
    EXPECT_TRUE(IsWindowVisible(window->Handle()));
    EXPECT_EQ(Column(0), (Texts{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}));
    EXPECT_EQ(SelectedRows(), std::vector<int>{1});
    EXPECT_EQ(HeaderMark(ColIPAddress), MarkAscending);
}

TEST_F(Win32FormTest, GoingAwaySavesTheBoundsUnderTheUsersKey) {
    // Left 50, top 60, width 500 and height 420 give the rectangle {50, 60, 550, 480}: right is 50
    // + 500 and bottom is 60 + 420.
    ASSERT_TRUE(SetWindowPos(window->Handle(), nullptr, 50, 60, 500, 420, SWP_NOZORDER | SWP_NOACTIVATE));
    // Destroying the window is what writes the position, so the window is reset before the key is
    // read.
    window.reset();
    // Read through the key that stands in for the user's hive: the window
    // wrote there, so the other suites' position was never touched.
    HKEY own;
    ASSERT_EQ(RegOpenKeyExA(userRoot, "SOFTWARE\\Ostrelle\\QuilvaneSvc", 0, KEY_READ, &own), ERROR_SUCCESS);
    char bytes[32];
    DWORD type = 0, size = sizeof bytes;
    EXPECT_EQ(RegQueryValueExA(own, "Position", nullptr, &type, reinterpret_cast<BYTE*>(bytes), &size), ERROR_SUCCESS);
    RegCloseKey(own);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    // The stored bytes must be exactly what EncodeWindowRect produces for that rectangle, with no
    // extra bytes.
    EXPECT_EQ(std::string(bytes, size), EncodeWindowRect({50, 60, 550, 480}));
}

}  // namespace
