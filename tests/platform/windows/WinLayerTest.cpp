// The rest of the Windows layer: the registry position, the instance mutex
// (across two processes), files and the system's texts.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/TempFolder.h"
#include "host/windows/InstanceMutex.h"
#include "platform/ErrorText.h"
#include "platform/ExecutablePath.h"
#include "platform/FileAppend.h"
#include "platform/PositionStore.h"
#include "platform/ReadFile.h"

using namespace qv;

namespace {

// The prefix that main looks for. The rest of the argument is the mutex name, so a child started
// with it takes the mutex and exits instead of running the tests.
constexpr const char* kTakeMutexArg = "--take-instance-mutex=";

// The key the program keeps its position under; each test starts without it
// and puts back whatever was there before.
class RegistryPosition : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the delete so that TearDown can put back a value that existed before the
        // test. When there was none, the key stays deleted afterwards.
        saved = ReadPositionValue();
        ::RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc");
    }
    void TearDown() override {
        ::RegDeleteKeyA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc");
        // The key is deleted again first, so the restore writes the saved bytes into a fresh key.
        if (saved) WritePositionValue(*saved);
    }
    // Gives the registry type of the Position value, or REG_NONE when the key cannot be opened.
    // The type starts at 0, which is REG_NONE, before the query fills it.
    static DWORD TypeOfValue() {
        DWORD type = 0;
        HKEY key;
        if (::RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc", 0, KEY_READ, &key) != ERROR_SUCCESS)
            return REG_NONE;
        ::RegQueryValueExA(key, "Position", nullptr, &type, nullptr, nullptr);
        ::RegCloseKey(key);
        return type;
    }
    std::optional<std::string> saved;
};

TEST_F(RegistryPosition, AbsentUntilWrittenThenRoundTripsAsBinary) {
    // Absent because SetUp deleted the key.
    EXPECT_FALSE(ReadPositionValue().has_value());
    const std::string bytes("\xC0\0\0\0\x6B\0\0\0\xFF\x01\0\0\x1B\x02\0\0", 16);
    ASSERT_TRUE(WritePositionValue(bytes));  // creates the key
    EXPECT_EQ(TypeOfValue(), DWORD(REG_BINARY));
    EXPECT_EQ(ReadPositionValue(), bytes);

    const std::string shorter("\x01\x02\x03", 3);  // replaced whole, not merged
    ASSERT_TRUE(WritePositionValue(shorter));
    EXPECT_EQ(ReadPositionValue(), shorter);
}

TEST_F(RegistryPosition, AValueOfAnotherTypeCountsAsAbsent) {
    HKEY key;
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Ostrelle\\QuilvaneSvc", 0, nullptr, 0, KEY_ALL_ACCESS,
                                nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Stored as REG_SZ text with its terminating null, since sizeof counts it. ReadPositionValue
    // must reject it by type rather than parse it.
    const char text[] = "192,107,639,507";
    ::RegSetValueExA(key, "Position", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    ::RegCloseKey(key);
    EXPECT_FALSE(ReadPositionValue().has_value());
}

std::string OwnPath() {
    char path[MAX_PATH];
    // A null module handle names the running executable, and n is the count of characters written,
    // without the terminator.
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    return std::string(path, n);
}

// Runs this test program again to take the mutex `name`; its exit code.
DWORD SecondProcessTakes(const std::string& name) {
    // The path is quoted so that spaces in it do not split the command line. CreateProcessA may
    // modify its command buffer, hence the writable cmd.data().
    std::string cmd = "\"" + OwnPath() + "\" " + kTakeMutexArg + name;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // 99 means the child could not be started, and 98 stays if its exit code cannot be read.
    if (!::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 99;
    ::WaitForSingleObject(pi.hProcess, 60'000);
    DWORD code = 98;
    ::GetExitCodeProcess(pi.hProcess, &code);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return code;
}

TEST(InstanceMutex, ASecondProcessIsRefusedWhileTheFirstHoldsIt) {
    // A name of the test's own, so a running Quilvane does not interfere.
    const std::string name = "QUILVANESVC-test-" + std::to_string(::GetCurrentProcessId());
    // The child takes the mutex and exits, and its handle closes with it, so the name is free
    // again for the steps below.
    EXPECT_EQ(SecondProcessTakes(name), DWORD(MutexOutcome::Acquired)) << "nobody holds it yet";

    void* handle = nullptr;
    // From here this process holds the mutex through handle until the CloseHandle below.
    ASSERT_EQ(TakeInstanceMutex(name.c_str(), &handle), MutexOutcome::Acquired);
    EXPECT_EQ(SecondProcessTakes(name), DWORD(MutexOutcome::AnotherRunning));

    ::CloseHandle(handle);
    EXPECT_EQ(SecondProcessTakes(name), DWORD(MutexOutcome::Acquired)) << "gone with its last handle";
}

TEST(WinFiles, AppendNeverCreatesAndAddsAtTheEnd) {
    test::TempFolder dir;
    const std::string path = dir.File("conn.log");
    // A missing file makes the append fail, and the file must still not exist afterwards.
    EXPECT_FALSE(AppendToExistingFile(path, "x"));
    EXPECT_FALSE(std::filesystem::exists(path));

    test::WriteFileBytes(path, "first\r\n");
    // A reader holding the log open does not stop the append.
    HANDLE reader = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    // This succeeds only if the append opens with a share mode that admits the reader's
    // GENERIC_READ handle. The check below shows the new text lands after the existing line.
    EXPECT_TRUE(AppendToExistingFile(path, "second\r\n"));
    ::CloseHandle(reader);
    EXPECT_EQ(test::ReadFileBytes(path), "first\r\nsecond\r\n");
}

TEST(WinFiles, ReadWholeFileGivesBytesOrTheSystemText) {
    test::TempFolder dir;
    const std::string path = dir.File("Quilvane.cfg");
    std::string text, error;
    EXPECT_FALSE(ReadWholeFile(path, text, error));
    // The message is compared with the system's own text for the code. The checks after it require
    // that text to be trimmed: not empty, no final period, no line break.
    EXPECT_EQ(error, SystemErrorText(ERROR_FILE_NOT_FOUND));
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.back(), '.');
    EXPECT_EQ(error.find('\n'), std::string::npos);

    // 25 bytes with an embedded null, so the read must keep the full byte count and not stop at
    // the first zero.
    const std::string bytes("Port=4100\r\nLogFile=x\0tail", 25);
    test::WriteFileBytes(path, bytes);
    ASSERT_TRUE(ReadWholeFile(path, text, error));
    EXPECT_EQ(text, bytes);

    // A writer holding the file: the settings may not be read half-written.
    HANDLE writer = ::CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    // The writer shares both read and write, yet the read fails with a sharing violation. So
    // ReadWholeFile opens without FILE_SHARE_WRITE, which Windows refuses while another handle has
    // write access.
    EXPECT_FALSE(ReadWholeFile(path, text, error));
    EXPECT_EQ(error, SystemErrorText(ERROR_SHARING_VIOLATION));
    ::CloseHandle(writer);
}

TEST(WinPaths, ExecutableDirIsThisProgramsFolderWithItsBackslash) {
    const std::string own = OwnPath();
    const std::string dir = ExecutableDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_EQ(own.substr(0, dir.size()), dir);
    EXPECT_EQ(own.find('\\', dir.size()), std::string::npos);
}

TEST(WinErrors, PermissionCodes) {
    EXPECT_TRUE(IsPermissionError(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(IsPermissionError(ERROR_MR_MID_NOT_FOUND));
    EXPECT_FALSE(IsPermissionError(ERROR_FILE_NOT_FOUND));
    // A code of 0, success, does not count as a permission error.
    EXPECT_FALSE(IsPermissionError(0));
}

}  // namespace

int main(int argc, char** argv) {
    // The second process of the mutex test: take the mutex and say how it went.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], kTakeMutexArg, std::strlen(kTakeMutexArg)) == 0)
            return int(TakeInstanceMutex(argv[i] + std::strlen(kTakeMutexArg)));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
