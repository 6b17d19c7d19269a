/*
 * Tests settings reading from the bottom up. It covers FindValue's key lookup, ParseInteger and
 * ParseBoolean conversion, ParseSettings filling a Settings from four keys, and LoadSettingsFile
 * on real files. It ends with the settings file location and the computer name. The case tables
 * pin the exact accepted inputs and error messages. ParseSettings writes into the caller's
 * Settings, so keys parsed before a throw stay set.
 */
#include "core/Settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "ForeignLocale.h"
#include "TempFolder.h"
#include "platform/ComputerName.h"

#ifdef __linux__
#include <unistd.h>
#endif

namespace qv {
namespace {

using namespace std::string_literals;

// The text is a std::string so that cases built with the s suffix keep the bytes after an embedded
// zero byte.
struct FindCase {
    std::string text;
    const char* key;
    const char* expected;
};

TEST(SettingsFindValue, LooksUpFirstLineNamingTheKey) {
    // The name before the first "=" must equal the key, ignoring letter case, with no trimming.
    // CR, LF and CRLF all end lines, and blank lines are skipped. A zero byte ends the whole text,
    // so nothing after it is searched. An empty key matches a line that starts with "=".
    const FindCase cases[] = {
        {"Port=4100", "Port", "4100"},
        {"port=4100", "Port", "4100"},             // letter case ignored
        {"PORT=4100", "pORt", "4100"},
        {"Port =4100", "Port", ""},                // the name ends in a space
        {"Port = 4100", "Port", ""},
        {" Port=4100", "Port", ""},
        {"Port= 4100 ", "Port", " 4100 "},         // nothing trimmed
        {"Port=1\nPort=2", "Port", "1"},           // first occurrence wins
        {"Ports=1\nPort=2", "Port", "2"},
        {"Port\nPort=2", "Port", "2"},             // a line without "=" is skipped
        {"LogFile=a=b", "LogFile", "a=b"},         // split at the first "="
        {"Port=", "Port", ""},
        {"TimeOut=5", "Port", ""},                 // no line names it
        {"", "Port", ""},
        {"A=1\r\nPort=2\r\nB=3", "Port", "2"},
        {"A=1\rPort=2\rB=3", "Port", "2"},
        {"A=1\nPort=2\nB=3", "Port", "2"},
        {"A=1\r\rPort=2\n\nB=3", "Port", "2"},
        {"A=1\r\nPort=2\r", "Port", "2"},
        {"Port=12\0 34"s, "Port", "12"},            // a zero byte ends the text
        {"A=1\0\nPort=2"s, "Port", ""},
        {"=5", "", "5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindValue(c.text, c.key), c.expected) << "key " << c.key << " in \"" << c.text << "\"";
}

struct IntegerCase {
    const char* text;
    // nullopt marks text that must be rejected.
    std::optional<int32_t> expected;
};

TEST(SettingsParseInteger, ConvertsOrRejects) {
    // Leading spaces are allowed, but tabs and trailing spaces are not. "$", "x" and "0x" in
    // either case mark hex, and the sign comes before the prefix. Hex wraps into 32 bits, so
    // "$FFFFFFFF" is -1, but nine significant hex digits are rejected. Decimal is range-checked,
    // so 2147483648 fails.
    const IntegerCase cases[] = {
        {"0", 0},
        {"4100", 4100},
        {"   4100", 4100},
        {"+5", 5},
        {"-1", -1},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", INT32_MIN},
        {"$1F4", 500},
        {"$1f4", 500},
        {"x10", 16},
        {"X10", 16},
        {"0x10", 16},
        {"0X10", 16},
        {"$FFFFFFFF", -1},
        {"$80000000", INT32_MIN},
        {"$0000000010", 16},
        {"-$10", -16},
        {" -0x7FFFFFFF", -2147483647},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"4100 ", std::nullopt},
        {"\t4100", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"$100000000", std::nullopt},
        {"$", std::nullopt},
        {"0x", std::nullopt},
        {"+", std::nullopt},
        {"--1", std::nullopt},
        {"- 1", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"12a", std::nullopt},
        {"$1G", std::nullopt},
        {"0x-1", std::nullopt},
        {"00x1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.expected) << "\"" << c.text << "\"";
}

struct BooleanCase {
    const char* text;
    std::optional<bool> expected;
};

TEST(SettingsParseBoolean, ConvertsOrRejects) {
    // "true" and "false" in any letter case are accepted, as is any decimal number with an
    // optional exponent; nonzero means true. "1e-400" must be true even though a double rounds it
    // to zero. Spaces may surround numbers but not words. Hex, inf, nan and a decimal comma are
    // rejected.
    const BooleanCase cases[] = {
        {"1", true},      {"true", true},   {"TRUE", true},    {"True", true},   {"2.5", true},
        {"-1", true},     {" 1 ", true},    {"1e3", true},     {".5", true},     {"5.", true},
        {"1e-400", true}, {"+0.001", true}, {"0", false},      {"false", false}, {"FALSE", false},
        {"0.0", false},   {" 0 ", false},   {"-0", false},     {"0e5", false},   {"0E-2", false},
        {"yes", {}},      {"", {}},         {" ", {}},         {"true ", {}},    {" True", {}},
        {"2,5", {}},      {"1e", {}},       {"1e+", {}},       {".", {}},        {"e5", {}},
        {"0x1", {}},      {"inf", {}},      {"nan", {}},       {"1 2", {}},      {"Tru", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseBoolean(c.text), c.expected) << "\"" << c.text << "\"";
}

// Under a decimal-comma locale, "." must still be the decimal point and "2,5" must still be
// rejected.
TEST(SettingsParseBoolean, IgnoresTheProcessLocale) {
    const std::string& name = test::ForeignLocaleName();
    if (name.empty()) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    test::LocaleScope scope(name);
    EXPECT_EQ(ParseBoolean("2.5"), true);
    EXPECT_EQ(ParseBoolean("0.5"), true);
    EXPECT_EQ(ParseBoolean("0.0"), false);
    EXPECT_EQ(ParseBoolean("2,5"), std::nullopt);
}

// The low 16 bits of Port hold the port with its high byte first in memory;
// the upper 16 bits are zero.
void ExpectPort(uint32_t port, unsigned expected) {
    EXPECT_EQ(port >> 16, 0u);
    uint16_t low = static_cast<uint16_t>(port & 0xFFFF);
    unsigned char bytes[2];
    // Copying the bytes reads their order in memory, so the check does not depend on host
    // endianness. For 4100 (0x1004), the bytes must be 0x10 then 0x04.
    std::memcpy(bytes, &low, sizeof bytes);
    EXPECT_EQ(bytes[0], expected >> 8);
    EXPECT_EQ(bytes[1], expected & 0xFF);
}

TEST(SettingsParse, ReadsAllFourKeys) {
    Settings s;
    ParseSettings("Port=4100\r\nLogFile=D:\\Logs\\conn.log\r\nTimeOut=1000\r\nSingleLine=True\r\n", s);
    ExpectPort(s.Port, 4100);
    EXPECT_EQ(s.LogFile, "D:\\Logs\\conn.log");
    EXPECT_EQ(s.TimeOut, 1000);
    EXPECT_TRUE(s.SingleLine);
    // ParseSettings never fills ComputerName, so it keeps its default.
    EXPECT_EQ(s.ComputerName, "");
}

TEST(SettingsParse, PortKeepsTheLow16BitsInNetworkOrder) {
    const struct {
        const char* value;
        unsigned port;
    } cases[] = {{"$10050", 80}, {"-1", 65535}, {"$1F4", 500}, {"4100", 4100}, {"65536", 0}, {"0x1234", 0x1234}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Settings s;
        ParseSettings("Port="s + c.value + "\nLogFile=x\nTimeOut=1\nSingleLine=0", s);
        ExpectPort(s.Port, c.port);
    }
}

TEST(SettingsParse, LineEndsReadAlike) {
    // LogFile keeps its trailing space. "TimeOut= 250" parses because ParseInteger allows leading
    // spaces.
    const char* lines[] = {"Port=4100", "LogFile=/var/log/q.log ", "TimeOut= 250", "SingleLine=1"};
    for (const char* eol : {"\r\n", "\r", "\n"}) {
        SCOPED_TRACE(testing::PrintToString(std::string(eol)));
        std::string text;
        for (const char* line : lines) text += std::string(line) + eol;
        Settings s;
        ParseSettings(text, s);
        ExpectPort(s.Port, 4100);
        EXPECT_EQ(s.LogFile, "/var/log/q.log ");
        EXPECT_EQ(s.TimeOut, 250);
        EXPECT_TRUE(s.SingleLine);
    }
}

struct ErrorCase {
    const char* text;
    const char* message;
};

TEST(SettingsParse, ConversionErrorsCarryTheExactMessage) {
    // A key that no line names gives an empty value, hence ''. "Port =4100" does not name Port, so
    // it gives the same message. The bad text is quoted exactly as found, trailing space included.
    const ErrorCase cases[] = {
        {"LogFile=a\nTimeOut=1\nSingleLine=0", "'' is not a valid integer value."},
        {"Port =4100\nLogFile=a\nTimeOut=1\nSingleLine=0", "'' is not a valid integer value."},
        {"Port=abc\nLogFile=a\nTimeOut=1\nSingleLine=0", "'abc' is not a valid integer value."},
        {"Port=1\nLogFile=a\nTimeOut=1000 \nSingleLine=0", "'1000 ' is not a valid integer value."},
        {"Port=1\nLogFile=a\nTimeOut=1\nSingleLine=yes", "'yes' is not a valid boolean value."},
        {"Port=1\nLogFile=a\nTimeOut=1", "'' is not a valid boolean value."},
    };
    for (const auto& c : cases) {
        Settings s;
        try {
            ParseSettings(c.text, s);
            ADD_FAILURE() << "no error for \"" << c.text << "\"";
        } catch (const SettingsError& e) {
            EXPECT_STREQ(e.what(), c.message) << "for \"" << c.text << "\"";
        }
    }
}

TEST(SettingsParse, AnErrorKeepsTheKeysReadBeforeIt) {
    Settings s;
    // The throw comes at the missing TimeOut. Port and LogFile are already set, but SingleLine is
    // still false although its line comes earlier. Keys are read in the order Port, LogFile,
    // TimeOut, SingleLine, not in line order.
    EXPECT_THROW(ParseSettings("Port=4100\nLogFile=/tmp/q.log\nSingleLine=True\n", s), SettingsError);
    ExpectPort(s.Port, 4100);
    EXPECT_EQ(s.LogFile, "/tmp/q.log");
    EXPECT_EQ(s.TimeOut, 0);
    EXPECT_FALSE(s.SingleLine);

    Settings t;
    t.TimeOut = 77;
    // "x1" is hex 1, and TimeOut 5 replaces 77. The throw comes from the missing SingleLine, which
    // stays false.
    EXPECT_THROW(ParseSettings("Port=x1\nLogFile=/tmp/q.log\nTimeOut=5\n", t), SettingsError);
    ExpectPort(t.Port, 1);
    EXPECT_EQ(t.TimeOut, 5);
    EXPECT_FALSE(t.SingleLine);
}

class SettingsFile : public testing::Test {
protected:
    test::TempFolder folder;
};

TEST_F(SettingsFile, ReadsARealFile) {
    std::string path = folder.File("Quilvane.cfg");
    // The file uses CR-only line ends and a lowercase "timeout". The zero byte ends the text, so
    // the trailing "Port=1" is never read and Port stays 500.
    test::WriteFileBytes(path, "Port=$1F4\rLogFile=q.log\rtimeout=20\rSingleLine=false\r\0Port=1"s);
    Settings s = LoadSettingsFile(path);
    ExpectPort(s.Port, 500);
    EXPECT_EQ(s.LogFile, "q.log");
    EXPECT_EQ(s.TimeOut, 20);
    EXPECT_FALSE(s.SingleLine);
}

TEST_F(SettingsFile, AFileWithoutTimeOutGivesTheIntegerMessage) {
    std::string path = folder.File("Quilvane.cfg");
    test::WriteFileBytes(path, "Port=4100\r\nLogFile=q.log\r\nSingleLine=True\r\n");
    try {
        LoadSettingsFile(path);
        ADD_FAILURE() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_STREQ(e.what(), "'' is not a valid integer value.");
    }
}

TEST_F(SettingsFile, AnUnreadableFileNamesPathAndSystemText) {
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {folder.File("missing.cfg"), ENOENT},
        {folder.File("no-such-folder/Quilvane.cfg"), ENOENT},
        {folder.Path().string(), EISDIR},  // a folder opens but does not read
    };
    for (const auto& c : cases) {
        try {
            LoadSettingsFile(c.path);
            ADD_FAILURE() << "no error for " << c.path;
        } catch (const SettingsError& e) {
            std::string message = e.what();
            // The message is the quoted path, a period and a space, then the system's error text
            // with no closing period.
            std::string prefix = "Cannot open file \"" + c.path + "\". ";
            ASSERT_EQ(message.substr(0, prefix.size()), prefix);
            std::string systemText = message.substr(prefix.size());
            EXPECT_FALSE(systemText.empty());
            EXPECT_NE(message.back(), '.');
#ifdef __linux__
            EXPECT_EQ(systemText, std::strerror(c.error));
#endif
        }
    }
    // A failed load must not create the file it tried to open.
    EXPECT_FALSE(std::filesystem::exists(folder.File("missing.cfg")));
}

TEST(SettingsLocation, BesideTheExecutable) {
    std::filesystem::path path = SettingsFilePath();
    EXPECT_EQ(path.filename(), "Quilvane.cfg");
    EXPECT_TRUE(path.is_absolute());
    EXPECT_TRUE(std::filesystem::is_directory(path.parent_path()));
#ifdef __linux__
    // The folder must be the running test binary's own folder, resolved through /proc/self/exe
    // with links followed.
    EXPECT_EQ(path.parent_path(), std::filesystem::canonical("/proc/self/exe").parent_path());
#endif
}

TEST(SettingsComputerName, AtMostFifteenCharacters) {
    std::string name = GetComputerName();
    EXPECT_LE(name.size(), 15u);
#ifdef __linux__
    char host[256] = {};
    // Passing one byte less than the buffer keeps its last zero, so the name is terminated even if
    // gethostname truncates it.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The expected name is the host name cut to its first 15 characters.
    EXPECT_EQ(name, std::string(host).substr(0, 15));
#endif
}

}  // namespace
}  // namespace qv
