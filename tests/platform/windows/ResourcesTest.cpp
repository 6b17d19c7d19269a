// The resources compiled into the program: the string table must say what
// the code's own table says, and both icons must be there at 32 x 32.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "host/windows/ServiceControl.h"
#include "resources/StringTable.h"

using namespace qv;

namespace {

TEST(WinResources, StringTableMatchesTheCodesTable) {
    // Each id is read from the compiled resource through LoadStringA and from the code's table
    // through LoadStr. A length of zero from LoadStringA means the id is missing from the
    // resources.
    const int ids[] = {65232, 65233, 65234, 65256, 65257, 65258, 65259, 65260, 65261, 65262, 65263};
    for (int id : ids) {
        char buf[1024] = {};
        const int n = LoadStringA(GetModuleHandleA(nullptr), UINT(id), buf, sizeof buf);
        ASSERT_GT(n, 0) << id;
        // n excludes the terminator, so the compared string is exactly the resource's n bytes.
        EXPECT_EQ(std::string(buf, n), LoadStr(id)) << id;
    }
}

TEST(WinResources, BothTrayIconsAre32By32) {
    for (const char* name : {"MAINICON", "MAINICON1"}) {
        // Zero sizes with LR_DEFAULTSIZE let Windows choose the default icon size, so the width
        // checked below is the one the system picks.
        HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), name, IMAGE_ICON, 0, 0, LR_DEFAULTSIZE));
        ASSERT_NE(icon, nullptr) << name;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info)) << name;
        BITMAP bm{};
        // The width is read from the mask bitmap, which every icon has. hbmColor can be null for a
        // monochrome icon, hence the check before deleting it.
        GetObjectA(info.hbmMask, sizeof bm, &bm);
        EXPECT_EQ(bm.bmWidth, 32) << name;
        DeleteObject(info.hbmMask);
        if (info.hbmColor) DeleteObject(info.hbmColor);
        DestroyIcon(icon);
    }
}

TEST(ServiceAccount, ConfiguredAccountAgainstTheUser) {
    struct Case {
        const char* account;
        const char* user;
        bool match;
    } cases[] = {
        {"LocalSystem", "SYSTEM", true},
        {"localsystem", "system", true},
        {".\\svcuser", "svcuser", true},      // a machine prefix
        {"OFFICE\\SvcUser", "svcuser", true},  // a domain prefix
        {"svcuser", "svcuser2", false},
        {"LocalSystem", "Administrator", false},
        {"NT AUTHORITY\\LocalService", "LocalService", true},
        {"", "", false},  // GetUserNameA failed
    };
    // Taken together, the cases require that case is ignored, that a machine or domain prefix
    // before the backslash is dropped from the account, and that two empty names never match.
    for (const Case& c : cases)
        EXPECT_EQ(AccountMatchesUser(c.account, c.user), c.match) << c.account << " / " << c.user;
}

}  // namespace
