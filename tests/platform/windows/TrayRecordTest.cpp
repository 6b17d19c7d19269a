// The record handed to Shell_NotifyIcon: the first layout, sized for the
// ABI this program is built for, with the icon's id, callback and tip.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "ui/win32/Win32Form.h"

using namespace qv;

namespace {

TEST(TrayRecord, SizeIsTheFirstLayoutInThisBuildsAbi) {
    const NOTIFYICONDATAA d = MakeTrayRecord(nullptr, nullptr, "Quilvane (0)");
    // Up to and including the 64-byte tip, nothing after it.
    EXPECT_EQ(d.cbSize, offsetof(NOTIFYICONDATAA, szTip) + 64);
#ifdef _WIN64
    EXPECT_EQ(d.cbSize, 104u) << "8-byte handles, 8-aligned";
#else
    EXPECT_EQ(d.cbSize, 88u);
#endif
    EXPECT_LT(d.cbSize, sizeof(NOTIFYICONDATAA)) << "the later fields are not announced";
}

TEST(TrayRecord, CarriesWindowIdCallbackIconAndTip) {
    HWND wnd = reinterpret_cast<HWND>(std::uintptr_t(0x1234));
    HICON icon = reinterpret_cast<HICON>(std::uintptr_t(0x5678));
    const NOTIFYICONDATAA d = MakeTrayRecord(wnd, icon, "Quilvane (3)");
    EXPECT_EQ(d.hWnd, wnd);
    EXPECT_EQ(d.uID, 44663u);
    EXPECT_EQ(d.uFlags, UINT(NIF_MESSAGE | NIF_ICON | NIF_TIP));
    EXPECT_EQ(d.uCallbackMessage, UINT(WM_USER + 1));
    EXPECT_EQ(d.hIcon, icon);
    EXPECT_STREQ(d.szTip, "Quilvane (3)");
}

TEST(TrayRecord, ALongTipIsCutToSixtyThreeCharactersAndEnded) {
    const std::string tip(100, 'x');
    const NOTIFYICONDATAA d = MakeTrayRecord(nullptr, nullptr, tip);
    EXPECT_EQ(std::string(d.szTip), tip.substr(0, 63));
    EXPECT_EQ(d.szTip[63], '\0');
}

}  // namespace
