/*
 * Implements the Win32 front end of the main form: one hidden top-level window holding a report
 * list view and a status bar, two popup menus and a tray icon. The constructor registers the
 * object as the form's front end and as the list model's observer, Create builds the window and
 * its controls, and RunMessageLoop feeds messages to WndProc, which turns clicks, keys and tray
 * events into calls on the form's actions and the model. Model notifications rebuild or adjust the
 * list view, and list view notifications update the model. The FSyncing flag stops each side from
 * echoing the other's change back. The destructor undoes the registrations in the reverse order.
 */
#include "ui/win32/Win32Form.h"

#include <commctrl.h>
#include <shellapi.h>

#include <cstring>

#include "platform/MainThread.h"
#include "resources/StringTable.h"
#include "ui/WindowPosition.h"

namespace qv {
namespace {

// The same name registers the window class and then creates the window from it.
constexpr const char* kClassName = "TQuilvaneForm";
constexpr int kListId = 100, kStatusId = 101;
// Command ids run 200 to 204 in this order and are shared by the tray menu, the list menu and the
// Ctrl+K accelerator; WM_COMMAND dispatches on them.
enum Command : UINT { cmdOpen = 200, cmdStart, cmdStop, cmdExit, cmdCloseConnection };
// Timer id and delay for a transient status text; when the timer fires, WM_TIMER restores the
// form's normal status.
constexpr UINT_PTR kTransientTimer = 1;
constexpr UINT kTransientMs = 5000;

// A shortcut is shown right-aligned after the caption, as menus show them.
void AppendItem(HMENU menu, UINT id, const TAction& a, const char* shortcut = nullptr) {
    // An invisible action gets no item at all, and a disabled one gets a grayed item that still
    // shows.
    if (!a.Visible) return;
    // For example, caption "Close" with shortcut "Ctrl+K" gives "Close\tCtrl+K".
    const std::string text = shortcut ? a.Caption + '\t' + shortcut : a.Caption;
    AppendMenuA(menu, MF_STRING | (a.Enabled ? MF_ENABLED : MF_GRAYED), id, text.c_str());
}

}  // namespace

TWin32Form::TWin32Form(TQuilvaneForm& form) : FForm(form) {
    FForm.SetFrontEnd(this);
    FForm.lvConnections.SetObserver(this);
}

TWin32Form::~TWin32Form() {
    // Destroy runs first, while this object is still the form's front end and observer; it does
    // nothing if it already ran or no window exists.
    Destroy();
    FForm.lvConnections.SetObserver(nullptr);
    FForm.SetFrontEnd(nullptr);
    // The wake hook captured the window handle, so it is cleared before that window is destroyed.
    MainThread::SetWakeHook({});
    if (FWnd) DestroyWindow(FWnd);
    if (FAccel) DestroyAcceleratorTable(FAccel);
    if (FImages) ImageList_Destroy(FImages);
}

bool TWin32Form::Create() {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_LISTVIEW_CLASSES | ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    HINSTANCE inst = GetModuleHandleA(nullptr);
    // This icon serves as the class icon, the window icon and the tray icon until TrayChanged
    // loads another one.
    FIcon = LoadIconA(inst, "MAINICON");

    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = WndProcThunk;
    wc.hInstance = inst;
    wc.hIcon = FIcon;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kClassName;
    RegisterClassExA(&wc);

    const WindowRect r = RestoreWindowRect();
    // Sizeable, with the system menu as its only border icon.
    FWnd = CreateWindowExA(0, kClassName, LoadStr(SDisplayName), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME,
                           r.Left, r.Top, r.Width(), r.Height(), nullptr, nullptr, inst, this);
    // Passing this as the create parameter lets WndProcThunk bind the object during WM_NCCREATE.
    // The style lacks WS_VISIBLE, so the window starts hidden.
    if (!FWnd) return false;
    CreateControls();

    // Ctrl+K is only translated while this window is in the foreground (see RunMessageLoop).
    ACCEL keys[] = {{FVIRTKEY | FCONTROL, 'K', cmdCloseConnection}};
    FAccel = CreateAcceleratorTableA(keys, 1);

    // Worker threads wake the UI by posting WM_RUNHANDOVERS, which WndProc answers by draining
    // MainThread's queue on this thread.
    MainThread::SetWakeHook([wnd = FWnd] { PostMessageA(wnd, WM_RUNHANDOVERS, 0, 0); });
    // Hand-overs queued before the hook existed.
    PostMessageA(FWnd, WM_RUNHANDOVERS, 0, 0);
    // Sets the first status text now that the status bar exists.
    FForm.UpdateStatus();
    return true;
}

void TWin32Form::CreateControls() {
    HINSTANCE inst = GetModuleHandleA(nullptr);
    FStatus = CreateWindowExA(0, STATUSCLASSNAMEA, "", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0, FWnd,
                              reinterpret_cast<HMENU>(INT_PTR(kStatusId)), inst, nullptr);
    // Simple mode keeps a single part, which StatusTextChanged addresses as part 255.
    SendMessageA(FStatus, SB_SIMPLE, TRUE, 0);

    // Both controls are made at zero size; Layout gives them their real bounds.
    FList = CreateWindowExA(WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                            WS_CHILD | WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS, 0, 0, 0, 0, FWnd,
                            reinterpret_cast<HMENU>(INT_PTR(kListId)), inst, nullptr);
    ListView_SetExtendedListViewStyle(FList, LVS_EX_FULLROWSELECT);

    // Row image, then the up and down triangles of the sorted header.
    FImages = ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 3, 0);
    // The strip's magenta pixels become transparent. If the bitmap is missing, the image list
    // stays empty and rows and headers show no images.
    if (HBITMAP strip = LoadBitmapA(inst, "LISTIMAGES")) {
        ImageList_AddMasked(FImages, strip, RGB(255, 0, 255));
        DeleteObject(strip);
    }
    ListView_SetImageList(FList, FImages, LVSIL_SMALL);
    // The header shares the row image list, so the sort triangles come from the same strip.
    Header_SetImageList(ListView_GetHeader(FList), FImages);

    // Every column starts at the same width, with its caption taken from the model's table.
    for (int c = 0; c < ColumnCount; ++c) {
        LVCOLUMNA col{};
        col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        col.cx = ConnectionList::kColumnWidth;
        col.pszText = const_cast<char*>(ConnectionList::kColumnCaptions[c]);
        col.iSubItem = c;
        SendMessageA(FList, LVM_INSERTCOLUMNA, c, reinterpret_cast<LPARAM>(&col));
    }
    SetFocus(FList);
    // Layout needs FList set, so it can only run after both controls exist.
    Layout();
}

void TWin32Form::Layout() {
    // WM_SIZE already arrives during CreateWindowEx, before the controls exist, and this check
    // skips it.
    if (!FList) return;
    // An empty WM_SIZE makes the status bar dock itself to the bottom, so its height can be read
    // next.
    SendMessageA(FStatus, WM_SIZE, 0, 0);
    RECT client, status;
    GetClientRect(FWnd, &client);
    GetWindowRect(FStatus, &status);
    const int statusHeight = status.bottom - status.top;
    // The list fills the rest: with a client area 400 pixels high and a 22-pixel status bar, the
    // list is 378 pixels high.
    MoveWindow(FList, 0, 0, client.right, client.bottom - statusHeight, TRUE);
}

// Every change to the row set rebuilds the whole control from the model. FSyncing is held so the
// LVN_ITEMCHANGED notifications raised by the inserts are not sent back into the model. Redrawing
// stays off until the rebuild is complete.
void TWin32Form::Refill() {
    if (!FList) return;
    FSyncing = true;
    SendMessageA(FList, WM_SETREDRAW, FALSE, 0);
    ListView_DeleteAllItems(FList);
    const ConnectionList& model = FForm.lvConnections;
    const int focus = model.FocusIndex();
    for (size_t i = 0; i < model.Count(); ++i) {
        const ListRow& row = model.Row(i);
        LVITEMA item{};
        item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_STATE;
        item.iItem = int(i);
        item.iImage = row.ImageIndex;
        item.pszText = const_cast<char*>(row.Caption.c_str());
        item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        // Both selection and focus come from the model, so a rebuild keeps them as the model holds
        // them.
        item.state = (row.Selected ? LVIS_SELECTED : 0) | (int(i) == focus ? LVIS_FOCUSED : 0);
        SendMessageA(FList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
        // Each row carries two sub-items, shown in columns 1 and 2.
        for (int s = 0; s < 2; ++s) {
            LVITEMA sub{};
            sub.iSubItem = s + 1;
            sub.pszText = const_cast<char*>(row.SubItems[s].c_str());
            SendMessageA(FList, LVM_SETITEMTEXTA, i, reinterpret_cast<LPARAM>(&sub));
        }
    }
    SendMessageA(FList, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(FList, nullptr, TRUE);
    FSyncing = false;
}

// A column with a negative image index gets a plain format without an image, which removes any
// earlier sort mark.
void TWin32Form::HeaderMarksChanged() {
    if (!FList) return;
    HWND header = ListView_GetHeader(FList);
    for (int c = 0; c < ColumnCount; ++c) {
        HDITEMA h{};
        h.mask = HDI_FORMAT | HDI_IMAGE;
        const int image = FForm.lvConnections.HeaderImageOf(c);
        h.fmt = HDF_STRING | HDF_LEFT | (image >= 0 ? HDF_IMAGE | HDF_BITMAP_ON_RIGHT : 0);
        h.iImage = image;
        SendMessageA(header, HDM_SETITEMA, c, reinterpret_cast<LPARAM>(&h));
    }
}

void TWin32Form::SelectionChanged() {
    // Skipped while the change comes from OnNotify or Refill, which already set FSyncing.
    if (FSyncing || !FList) return;
    FSyncing = true;
    const ConnectionList& model = FForm.lvConnections;
    // Each row's selection bit is set or cleared to match the model.
    for (size_t i = 0; i < model.Count(); ++i)
        ListView_SetItemState(FList, int(i), model.Row(i).Selected ? LVIS_SELECTED : 0, LVIS_SELECTED);
    FSyncing = false;
}

void TWin32Form::FocusChanged() {
    if (FSyncing || !FList) return;
    FSyncing = true;
    const int focus = FForm.lvConnections.FocusIndex();
    // With no focused row in the model (a negative index), the control keeps whatever focus it
    // had.
    if (focus >= 0) ListView_SetItemState(FList, focus, LVIS_FOCUSED, LVIS_FOCUSED);
    FSyncing = false;
}

// Returns -1 before Create has made the list.
int TWin32Form::ListViewRowCount() const { return FList ? ListView_GetItemCount(FList) : -1; }

namespace {

// The first layout's tip is 64 bytes; the header's array is the later, longer
// one, which the shell does not read from a record of the first size.
constexpr size_t kTipBytes = 64;

// The whole array is zeroed, then at most 63 bytes are copied, so the tip is always NUL-terminated
// within the first 64 bytes. An 80-character tip keeps only its first 63 characters.
void CopyTip(NOTIFYICONDATAA& d, const std::string& tip) {
    std::memset(d.szTip, 0, sizeof d.szTip);
    std::strncpy(d.szTip, tip.c_str(), kTipBytes - 1);
}

}  // namespace

NOTIFYICONDATAA MakeTrayRecord(HWND wnd, HICON icon, const std::string& tip) {
    NOTIFYICONDATAA d;
    // Everything past the first layout stays zero, and cbSize tells the shell to read nothing
    // beyond it.
    std::memset(&d, 0, sizeof d);
    d.cbSize = NOTIFYICONDATAA_V1_SIZE;
    d.hWnd = wnd;
    d.uID = TRAY_ICON_ID;
    d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    d.uCallbackMessage = WM_TRAYNOTIFY;
    d.hIcon = icon;
    CopyTip(d, tip);
    return d;
}

void TWin32Form::FillTrayTip(const std::string& tip) { CopyTip(FNotifyIconData, tip); }

void TWin32Form::AddTrayIcon() {
    // The record is rebuilt from the current icon and tip, so re-adding after a shell restart
    // shows the present state.
    FNotifyIconData = MakeTrayRecord(FWnd, FIcon, FForm.TrayTip());
    Shell_NotifyIconA(NIM_ADD, &FNotifyIconData);
    FTrayAdded = true;
}

// The message id stays 0 until this runs, and WndProc ignores it while it is 0.
void TWin32Form::RegisterTaskbarCreated() { FTaskbarCreatedMsg = RegisterWindowMessageA("TaskbarCreated"); }

void TWin32Form::TrayChanged(bool anyConnections, const std::string& tip) {
    // If the icon fails to load, the previous one stays in use.
    if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), anyConnections ? "MAINICON1" : "MAINICON")) FIcon = icon;
    // The window has no icon of its own: it shows the application's.
    if (FWnd) {
        SendMessageA(FWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(FIcon));
        SendMessageA(FWnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(FIcon));
    }
    // Before the tray icon is added, only the window icon changes; AddTrayIcon takes FIcon and the
    // form's tip when it runs.
    if (!FTrayAdded) return;
    FNotifyIconData.hIcon = FIcon;
    FillTrayTip(tip);
    Shell_NotifyIconA(NIM_MODIFY, &FNotifyIconData);
}

void TWin32Form::StatusTextChanged(const std::string& text) {
    // Part 255 is the single part of a status bar in simple mode.
    if (FStatus) SendMessageA(FStatus, SB_SETTEXTA, 255, reinterpret_cast<LPARAM>(text.c_str()));
}

void TWin32Form::TransientStatus(const std::string& text) {
    StatusTextChanged(text);
    // Setting a timer with the same id restarts its countdown, so each transient text is shown for
    // the full 5 seconds after the latest call.
    if (FWnd) SetTimer(FWnd, kTransientTimer, kTransientMs, nullptr);
}

void TWin32Form::OpenWindow() {
    // A window that is already shown is only brought to the front.
    if (IsWindowVisible(FWnd)) {
        SetForegroundWindow(FWnd);
        return;
    }
    ShowWindow(FWnd, SW_SHOW);
    SetWindowPos(FWnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(FWnd);
}

// The message loop ends on the WM_QUIT this posts, and RunMessageLoop returns its 0.
void TWin32Form::ExitRequested() { PostQuitMessage(0); }

void TWin32Form::Destroy() {
    // FDestroyed makes this run once, whether it is reached from the destructor or from an earlier
    // call.
    if (FDestroyed || !FWnd) return;
    FDestroyed = true;
    RECT r;
    // The bounds are saved as left, top, right and bottom, so they can be restored at the next
    // Create.
    if (GetWindowRect(FWnd, &r)) SaveWindowRect(WindowRect{r.left, r.top, r.right, r.bottom});
    FForm.Shutdown();
    if (FTrayAdded) Shell_NotifyIconA(NIM_DELETE, &FNotifyIconData);
    FTrayAdded = false;
}

int TWin32Form::RunMessageLoop() {
    MSG msg;
    // GetMessage returns 0 for WM_QUIT and -1 on error, and the loop stops on either.
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        // Ctrl+K while the window is active.
        if (FAccel && GetForegroundWindow() == FWnd && TranslateAcceleratorA(FWnd, FAccel, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage.
    return int(msg.wParam);
}

void TWin32Form::ShowTrayMenu() {
    HMENU menu = CreatePopupMenu();
    AppendItem(menu, cmdOpen, FForm.actOpen);
    // The two separators appear or disappear together, as the form decides.
    if (FForm.SeparatorsVisible()) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendItem(menu, cmdStart, FForm.actStart);
    AppendItem(menu, cmdStop, FForm.actStop);
    if (FForm.SeparatorsVisible()) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendItem(menu, cmdExit, FForm.actExit);
    // The default item is drawn bold and matches what a double click on the icon does.
    SetMenuDefaultItem(menu, cmdOpen, FALSE);
    // Without the foreground the menu would not close on a click elsewhere.
    SetForegroundWindow(FWnd);
    POINT at;
    GetCursorPos(&at);
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, FWnd, nullptr);
    // The posted message makes the window process input once the menu has closed, so the next tray
    // menu also closes when the user clicks elsewhere.
    PostMessageA(FWnd, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void TWin32Form::ShowListMenu(POINT at) {
    // Refreshes the action before the menu reads its caption, enabled state and visibility.
    FForm.actCloseConnectionUpdate();
    HMENU menu = CreatePopupMenu();
    AppendItem(menu, cmdCloseConnection, FForm.actCloseConnection, "Ctrl+K");
    TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, FWnd, nullptr);
    DestroyMenu(menu);
}

void TWin32Form::OnNotify(const NMHDR& h) {
    // Only the list view's notifications are handled; the status bar's are ignored.
    if (h.hwndFrom != FList) return;
    ConnectionList& model = FForm.lvConnections;
    switch (h.code) {
        case LVN_COLUMNCLICK:
            model.ColumnClick(reinterpret_cast<const NMLISTVIEW&>(h).iSubItem);
            break;
        case LVN_ITEMCHANGED: {
            // Changes caused by Refill or SelectionChanged are not fed back into the model.
            if (FSyncing) break;
            const auto& n = reinterpret_cast<const NMLISTVIEW&>(h);
            // An iItem of -1, which stands for all items, and any row beyond the model are
            // ignored.
            if (n.iItem < 0 || size_t(n.iItem) >= model.Count()) break;
            FSyncing = true;
            // The model hears of selection only when the selected bit actually flips.
            if ((n.uChanged & LVIF_STATE) && ((n.uNewState ^ n.uOldState) & LVIS_SELECTED))
                model.SetSelected(size_t(n.iItem), (n.uNewState & LVIS_SELECTED) != 0);
            // Only gaining focus moves the model's focus; losing it changes nothing there.
            if ((n.uChanged & LVIF_STATE) && (n.uNewState & LVIS_FOCUSED) && !(n.uOldState & LVIS_FOCUSED))
                model.SetFocusIndex(n.iItem);
            FSyncing = false;
            break;
        }
        case LVN_KEYDOWN: {
            const auto& k = reinterpret_cast<const NMLVKEYDOWN&>(h);
            // GetKeyState is negative while a key is down, and it reflects the modifiers at the
            // time of this notification.
            model.KeyDown(k.wVKey, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0, GetKeyState(VK_MENU) < 0);
            break;
        }
        default:
            break;
    }
}

LRESULT CALLBACK TWin32Form::WndProcThunk(HWND wnd, UINT msg, WPARAM wp, LPARAM lp) {
    // WM_NCCREATE is where the pointer from Create is stored. Messages that come before it find no
    // pointer and go to DefWindowProcA.
    if (msg == WM_NCCREATE) {
        auto* self = static_cast<TWin32Form*>(reinterpret_cast<CREATESTRUCTA*>(lp)->lpCreateParams);
        SetWindowLongPtrA(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->FWnd = wnd;
    }
    auto* self = reinterpret_cast<TWin32Form*>(GetWindowLongPtrA(wnd, GWLP_USERDATA));
    return self ? self->WndProc(msg, wp, lp) : DefWindowProcA(wnd, msg, wp, lp);
}

LRESULT TWin32Form::WndProc(UINT msg, WPARAM wp, LPARAM lp) {
    // The shell came back: the icon must be added again.
    if (FTaskbarCreatedMsg != 0 && msg == FTaskbarCreatedMsg) AddTrayIcon();
    switch (msg) {
        case WM_RUNHANDOVERS:
            MainThread::ProcessPending();
            return 0;
        case WM_TRAYNOTIFY:
            // The low word of lp carries the mouse message that occurred on the tray icon.
            if (LOWORD(lp) == WM_LBUTTONDBLCLK) FForm.actOpen.Execute();
            else if (LOWORD(lp) == WM_RBUTTONUP) ShowTrayMenu();
            return 0;
        case WM_CLOSE:
            // The close box only hides: the program goes on in the tray.
            ShowWindow(FWnd, SW_HIDE);
            return 0;
        case WM_SIZE:
            Layout();
            return 0;
        case WM_NOTIFY:
            OnNotify(*reinterpret_cast<const NMHDR*>(lp));
            return 0;
        case WM_CONTEXTMENU:
            // wp names the window that was clicked. Coordinates of -1, -1 mean the menu was asked
            // for from the keyboard, so the cursor position is used instead.
            if (reinterpret_cast<HWND>(wp) == FList) {
                POINT at;
                at.x = short(LOWORD(lp));
                at.y = short(HIWORD(lp));
                if (at.x == -1 && at.y == -1) GetCursorPos(&at);  // from the keyboard
                ShowListMenu(at);
                return 0;
            }
            break;
        case WM_INITMENUPOPUP:
            // Returns without the default processing.
            return 0;
        case WM_TIMER:
            // Other timers go on to DefWindowProcA.
            if (wp == kTransientTimer) {
                KillTimer(FWnd, kTransientTimer);
                FForm.UpdateStatus();
                return 0;
            }
            break;
        case WM_COMMAND:
            // Ids that are not listed fall through to DefWindowProcA.
            switch (LOWORD(wp)) {
                case cmdOpen: FForm.actOpen.Execute(); return 0;
                case cmdStart: FForm.actStart.Execute(); return 0;
                case cmdStop: FForm.actStop.Execute(); return 0;
                case cmdExit: FForm.actExit.Execute(); return 0;
                case cmdCloseConnection:
                    // The accelerator path bypasses ShowListMenu, so the action is refreshed here
                    // before it runs.
                    FForm.actCloseConnectionUpdate();
                    FForm.actCloseConnection.Execute();
                    return 0;
            }
            break;
        case WM_SETFOCUS:
            // Focus given to the window is passed on to the list.
            if (FList) SetFocus(FList);
            return 0;
    }
    return DefWindowProcA(FWnd, msg, wp, lp);
}

}  // namespace qv
