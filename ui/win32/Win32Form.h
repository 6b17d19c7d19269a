// The Win32 rendering of the main form: a hidden window with the report list
// view, the status bar, the two popup menus and the tray icon. It draws the
// platform-neutral form and list model and passes them the operator's clicks
// and keys; the main-thread queue is drained on a posted window message.
#pragma once

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <string>

#include "ui/ConnectionList.h"
#include "ui/QuilvaneForm.h"

namespace qv {

inline constexpr UINT TRAY_ICON_ID = 44663;
inline constexpr UINT WM_TRAYNOTIFY = WM_USER + 1;
// Posted whenever a worker queues a hand-over for the main thread.
inline constexpr UINT WM_RUNHANDOVERS = WM_APP + 1;

// The tray record: the first layout of NOTIFYICONDATA (window, id, flags,
// callback, icon, 64-byte tip) and nothing after it. cbSize is that layout's
// size in this build's own ABI: 88 bytes in a 32-bit program, 104 in a 64-bit
// one, whose window and icon handles are 8 bytes wide and 8-aligned. A
// 64-bit program passing 88 would describe a record cut short inside the tip.
NOTIFYICONDATAA MakeTrayRecord(HWND wnd, HICON icon, const std::string& tip);

class TWin32Form final : public FormFrontEnd, public ListObserver {
public:
    explicit TWin32Form(TQuilvaneForm& form);
    ~TWin32Form() override;
    TWin32Form(const TWin32Form&) = delete;
    TWin32Form& operator=(const TWin32Form&) = delete;

    // Creates the hidden window at the saved (or designed) bounds, with the
    // caption, the list and the status line. False when no window was made.
    bool Create();
    HWND Handle() const { return FWnd; }

    // After the form's SetAppMode: the icon and the "TaskbarCreated" message.
    void AddTrayIcon();
    void RegisterTaskbarCreated();

    // Saves the bounds, stops monitoring in desktop mode, removes the icon.
    void Destroy();

    // The message loop with the window's accelerators, until WM_QUIT.
    int RunMessageLoop();

    // FormFrontEnd
    void StatusTextChanged(const std::string& text) override;
    void TransientStatus(const std::string& text) override;
    void TrayChanged(bool anyConnections, const std::string& tip) override;
    void ActionsChanged() override {}
    void OpenWindow() override;
    void ExitRequested() override;

    // ListObserver: the list view is refilled from the model.
    void RowInserted(size_t) override { Refill(); }
    void RowRemoved(size_t) override { Refill(); }
    void RowsReordered() override { Refill(); }
    void RowsCleared() override { Refill(); }
    void HeaderMarksChanged() override;
    void SelectionChanged() override;
    void FocusChanged() override;

    // For the smoke run: the list view's row count as the control holds it.
    int ListViewRowCount() const;
    // The record last handed to Shell_NotifyIcon.
    const NOTIFYICONDATAA& TrayRecord() const { return FNotifyIconData; }

private:
    static LRESULT CALLBACK WndProcThunk(HWND, UINT, WPARAM, LPARAM);
    LRESULT WndProc(UINT msg, WPARAM wp, LPARAM lp);
    void CreateControls();
    void Layout();
    void Refill();
    void OnNotify(const NMHDR& h);
    void ShowTrayMenu();
    void ShowListMenu(POINT at);
    void FillTrayTip(const std::string& tip);

    TQuilvaneForm& FForm;
    HWND FWnd = nullptr;
    HWND FList = nullptr;
    HWND FStatus = nullptr;
    HIMAGELIST FImages = nullptr;
    HACCEL FAccel = nullptr;
    HICON FIcon = nullptr;  // the application's current icon
    UINT FTaskbarCreatedMsg = 0;
    NOTIFYICONDATAA FNotifyIconData{};
    bool FTrayAdded = false;
    bool FSyncing = false;  // the list view is being refilled from the model
    bool FDestroyed = false;
};

}  // namespace qv
