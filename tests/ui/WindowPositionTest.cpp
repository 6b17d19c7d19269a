/*
 * Tests the window position store. EncodeWindowRect and DecodeWindowRect turn a WindowRect into
 * bytes and back, and SaveWindowRect, RestoreWindowRect and PositionFilePath keep those bytes in
 * one file under the user's config folder. The PositionFile fixture points XDG_CONFIG_HOME at a
 * fresh temp folder and afterwards restores both it and HOME, so the tests never touch the real
 * config. A stored value that is missing, unreadable or too long makes the restore give
 * kDesignedWindowRect.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/stat.h>

#include "platform/PositionStore.h"
#include "ui/WindowPosition.h"

using namespace qv;
namespace fs = std::filesystem;

namespace {

// Turns byte values into a string, so encoded values can be written out literally.
std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back(static_cast<char>(v));
    return s;
}

TEST(WindowRectBytes, LittleEndianSignedFieldsInOrder) {
    // Each field is written as four little-endian bytes in declaration order, negative values
    // included.
    const WindowRect r{192, -107, 0x01020304, -2};
    const std::string want = Bytes({0xC0, 0, 0, 0, 0x95, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(EncodeWindowRect(r), want);
    EXPECT_EQ(DecodeWindowRect(want), r);
}

// A value shorter than 16 bytes fills the fields in order and leaves the missing bytes zero, so
// six bytes give the first field and the low half of the second. Anything longer than 16 bytes
// decodes to nothing.
TEST(WindowRectBytes, ShortValuesFillFieldsInOrderAndLongOnesAreIgnored) {
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<WindowRect> want;
    } cases[] = {
        {"empty", "", WindowRect{0, 0, 0, 0}},
        {"one byte", Bytes({0x7F}), WindowRect{0x7F, 0, 0, 0}},
        {"six bytes: Top half present", Bytes({1, 0, 0, 0, 0x34, 0x12}), WindowRect{1, 0x1234, 0, 0}},
        {"fifteen bytes", Bytes({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0}), WindowRect{1, 2, 3, 4}},
        {"seventeen bytes", std::string(17, '\1'), std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeWindowRect(c.bytes), c.want) << c.what;
}

// Points the config folder at a fresh temp folder for the test's life.
class PositionFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/quilvane-position-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // Both variables are remembered before any test changes them; HOME is included because one
        // test sets it.
        Remember("XDG_CONFIG_HOME", savedXdg);
        Remember("HOME", savedHome);
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    void TearDown() override {
        Restore("XDG_CONFIG_HOME", savedXdg);
        Restore("HOME", savedHome);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    static void Remember(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void Restore(const char* name, const std::optional<std::string>& v) {
        if (v) ::setenv(name, v->c_str(), 1);
        else ::unsetenv(name);
    }
    // Gives the store's file path below a given config folder, for comparison with
    // PositionFilePath.
    std::string FileAt(const std::string& config) const { return config + "/Ostrelle/QuilvaneSvc/Position"; }
    void WriteValue(const std::string& bytes) {
        fs::create_directories(fs::path(FileAt(root)).parent_path());
        std::ofstream(FileAt(root), std::ios::binary) << bytes;
    }
    static std::string ReadBytes(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    std::string root;
    std::optional<std::string> savedXdg, savedHome;
};

TEST_F(PositionFile, SavedUnderTheConfigFolderAndRestored) {
    // Before any save, the restore falls back to the designed rectangle.
    EXPECT_EQ(RestoreWindowRect(), kDesignedWindowRect) << "nothing stored yet";
    const WindowRect r{-3000, 50, -2500, 470};  // off every screen: kept as it is
    ASSERT_TRUE(SaveWindowRect(r));
    EXPECT_EQ(PositionFilePath(), FileAt(root));
    // The file holds exactly the encoded bytes.
    EXPECT_EQ(ReadBytes(FileAt(root)), EncodeWindowRect(r));
    EXPECT_EQ(RestoreWindowRect(), r);

    struct stat st{};
    ASSERT_EQ(::stat((root + "/Ostrelle").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "a folder we make is the user's alone";
    size_t files = 0;
    for (auto& e : fs::directory_iterator(fs::path(FileAt(root)).parent_path())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file left beside the value";
}

TEST_F(PositionFile, ShortLongAndUnreadableValues) {
    WriteValue(Bytes({10, 0, 0, 0, 20, 0}));
    // A short stored value is restored with its missing bytes as zero.
    EXPECT_EQ(RestoreWindowRect(), (WindowRect{10, 20, 0, 0}));

    WriteValue(std::string(20, '\x05'));
    EXPECT_EQ(RestoreWindowRect(), kDesignedWindowRect) << "a longer value is ignored";

    fs::remove(FileAt(root));
    // A folder in place of the file makes both reading and writing fail: the restore falls back
    // and the save reports false.
    fs::create_directory(FileAt(root));  // a folder where the file should be: unreadable
    EXPECT_EQ(RestoreWindowRect(), kDesignedWindowRect);
    EXPECT_FALSE(SaveWindowRect(kDesignedWindowRect));
}

// With XDG_CONFIG_HOME unset, relative or empty, the path falls back to the .config folder under
// HOME. HOME points at the temp folder, so the save also lands there.
TEST_F(PositionFile, HomeConfigWhenXdgIsUnsetOrRelative) {
    ::setenv("HOME", root.c_str(), 1);
    for (const char* xdg : {static_cast<const char*>(nullptr), "relative/config", ""}) {
        if (xdg) ::setenv("XDG_CONFIG_HOME", xdg, 1);
        else ::unsetenv("XDG_CONFIG_HOME");
        EXPECT_EQ(PositionFilePath(), FileAt(root + "/.config")) << (xdg ? xdg : "(unset)");
    }
    ASSERT_TRUE(SaveWindowRect({1, 2, 3, 4}));
    EXPECT_EQ(ReadBytes(FileAt(root + "/.config")), EncodeWindowRect({1, 2, 3, 4}));
}

}  // namespace
