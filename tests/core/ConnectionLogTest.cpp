/*
 * Tests the connection log. FormatMultiLineEntry and FormatSingleLineEntry are checked against
 * fixed bytes, then ConnectionLog and AppendToLog are checked writing into a temporary folder. The
 * multi-line style writes an entry at each connect and each disconnect, and the single-line style
 * writes one record at disconnect. The log is only appended to and never created, so a missing or
 * unopenable path loses its entries.
 */
#include "core/ConnectionLog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "TempFolder.h"

#include "support/Fakes.h"

namespace qv {
namespace {

using test::Ip;

// The worked example: 10.1.2.3, "WS12", Tuesday 2 March 2004, 09:15:07 to 11:40:52.
TConnectionInfo Ws12(const std::string& host = "WS12") {
    TConnectionInfo c;
    c.Row = {MIB_TCP_STATE_ESTAB, Ip(127, 0, 0, 1), 0x3810, Ip(10, 1, 2, 3), 0x1234};
    c.HostName = host;
    c.ConnectTime = {2004, 3, 2, 9, 15, 7};
    c.DisconnectTime = {2004, 3, 2, 11, 40, 52};
    c.Id = 1;
    return c;
}

// Computer name, product name in parentheses, a tab and the long date, then a tab-indented event
// line and three line ends.
const std::string kConnect =
    "DBHOST (Quilvane)\tTue Mar 02 09:15:07 2004\r\n"
    "\tConnect: IP Address - 10.1.2.3, Host Name - WS12\r\n\r\n\r\n";
const std::string kDisconnect =
    "DBHOST (Quilvane)\tTue Mar 02 11:40:52 2004\r\n"
    "\tDisconnect: IP Address - 10.1.2.3, Host Name - WS12\r\n\r\n\r\n";

// Address padded to 15, host padded to 255, then two 19-character dates and CRLF; host must be at
// most 255 characters.
std::string SingleLine(const std::string& address, const std::string& host) {
    return address + std::string(15 - address.size(), ' ') + host + std::string(255 - host.size(), ' ') +
           "03/02/2004 09:15:07" + "03/02/2004 11:40:52" + "\r\n";
}

TEST(ConnectionLogFormat, WorkedExampleByteForByte) {
    TConnectionInfo c = Ws12();
    EXPECT_EQ(FormatMultiLineEntry("DBHOST", c, true), kConnect);
    EXPECT_EQ(FormatMultiLineEntry("DBHOST", c, false), kDisconnect);
    // 99 = 44 bytes for the first line plus 55 for the second; the disconnect entry is 3 longer
    // because "Disconnect" has 3 more letters.
    EXPECT_EQ(kConnect.size(), 99u);
    EXPECT_EQ(kDisconnect.size(), 102u);

    std::string line = FormatSingleLineEntry(c);
    // 310 = 15 + 255 + 19 + 19 + 2, so the dates start at offsets 270 and 289.
    EXPECT_EQ(line.size(), 310u);
    EXPECT_EQ(line, SingleLine("10.1.2.3", "WS12"));
    EXPECT_EQ(line.substr(270, 19), "03/02/2004 09:15:07");  // columns 271-289
    EXPECT_EQ(line.substr(289, 19), "03/02/2004 11:40:52");  // columns 290-308
}

TEST(ConnectionLogFormat, HostAndComputerNameEdges) {
    TConnectionInfo unknown = Ws12("(Unknown)");
    EXPECT_EQ(FormatMultiLineEntry("DBHOST", unknown, true),
              "DBHOST (Quilvane)\tTue Mar 02 09:15:07 2004\r\n"
              "\tConnect: IP Address - 10.1.2.3, Host Name - (Unknown)\r\n\r\n\r\n");
    EXPECT_EQ(FormatSingleLineEntry(unknown), SingleLine("10.1.2.3", "(Unknown)"));

    // No computer name: the line begins with the space before the product name.
    EXPECT_EQ(FormatMultiLineEntry("", Ws12(), false), kDisconnect.substr(6));

    // The widest address and a 255-character host fill the record exactly.
    TConnectionInfo wide = Ws12(std::string(255, 'h'));
    wide.Row.dwRemoteAddr = Ip(255, 255, 255, 255);
    EXPECT_EQ(FormatSingleLineEntry(wide), SingleLine("255.255.255.255", std::string(255, 'h')));

    // A longer host is written whole: the field pads but never cuts.
    std::string longHost(300, 'x');
    std::string line = FormatSingleLineEntry(Ws12(longHost));
    EXPECT_EQ(line.size(), 15u + 300u + 19u + 19u + 2u);
    EXPECT_EQ(line.substr(15, 300), longHost);
}

class ConnectionLogFile : public testing::Test {
protected:
    // Each test gets a log path in a fresh temporary folder, and the log file is not created here.
    ConnectionLogFile() {
        settings.LogFile = folder.File("conn.log");
        settings.ComputerName = "DBHOST";
    }
    void CreateEmptyLog() { test::WriteFileBytes(settings.LogFile, ""); }
    std::string Contents() const { return test::ReadFileBytes(settings.LogFile); }

    test::TempFolder folder;
    Settings settings;
};

TEST_F(ConnectionLogFile, MultiLineStyleWritesBothEvents) {
    CreateEmptyLog();
    ConnectionLog log(settings);
    TConnectionInfo c = Ws12();
    log.Connected(c);
    EXPECT_EQ(Contents(), kConnect);
    // Entries follow each other in call order, with nothing between them.
    log.Disconnected(c);
    EXPECT_EQ(Contents(), kConnect + kDisconnect);
}

TEST_F(ConnectionLogFile, SingleLineStyleWritesOnlyAtDisconnect) {
    settings.SingleLine = true;
    CreateEmptyLog();
    ConnectionLog log(settings);
    TConnectionInfo c = Ws12();
    log.Connected(c);
    // Nothing is written at connect, because the record needs the disconnect time.
    EXPECT_EQ(Contents(), "");
    log.Disconnected(c);
    EXPECT_EQ(Contents(), SingleLine("10.1.2.3", "WS12"));
    // A second disconnect for the same connection writes another record.
    log.Disconnected(Ws12("(Unknown)"));
    EXPECT_EQ(Contents(), SingleLine("10.1.2.3", "WS12") + SingleLine("10.1.2.3", "(Unknown)"));
}

TEST_F(ConnectionLogFile, AppendsAfterWhatIsThere) {
    test::WriteFileBytes(settings.LogFile, "earlier\r\n");
    AppendToLog(settings.LogFile, "one");
    AppendToLog(settings.LogFile, "two");
    // AppendToLog adds the bytes as given, with no line end of its own.
    EXPECT_EQ(Contents(), "earlier\r\nonetwo");
}

TEST_F(ConnectionLogFile, AMissingLogIsNeverCreatedAndLaterEntriesFollowItsCreation) {
    ConnectionLog log(settings);
    TConnectionInfo c = Ws12();
    log.Connected(c);
    log.Disconnected(c);
    // Neither call creates the file.
    EXPECT_FALSE(std::filesystem::exists(settings.LogFile));

    // Created later: only entries from then on arrive; the lost ones stay lost.
    CreateEmptyLog();
    log.Disconnected(c);
    EXPECT_EQ(Contents(), kDisconnect);
}

TEST_F(ConnectionLogFile, UnopenableLogPathsAreSkipped) {
    // An empty path, a file in a missing folder, and the folder itself used as a file must each be
    // skipped without throwing.
    for (std::string path : {std::string(), folder.File("no-folder/conn.log"), folder.Path().string()}) {
        SCOPED_TRACE(path);
        settings.LogFile = path;
        ConnectionLog log(settings);
        log.Connected(Ws12());
        log.Disconnected(Ws12());
    }
    // Nothing is created: neither the missing folder nor any file in the temporary folder.
    EXPECT_FALSE(std::filesystem::exists(folder.File("no-folder")));
    EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
}

}  // namespace
}  // namespace qv
