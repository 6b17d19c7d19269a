// Sender lists of the query server: their text, their matching, and the two
// settings keys that carry them.
#include <gtest/gtest.h>

#include "UdpTestSupport.h"
#include "core/AddressAllowList.h"
#include "core/Settings.h"

using namespace qv;
using namespace qv::test;

namespace {

const std::vector<Ipv4Network> kLan = {{0xC0A80A07u, 0xFFFFFF00u}};  // 192.168.10.7/24

struct AllowCase {
    const char* list;
    const char* sender;
    bool allowed;
};

// Lets gtest show a failing case by its list text and sender instead of raw bytes.
void PrintTo(const AllowCase& c, std::ostream* os) { *os << "'" << c.list << "' / " << c.sender; }

class AllowListMatchTest : public ::testing::TestWithParam<AllowCase> {};

// Each case parses its list and asks about one sender, with kLan as this machine's networks.
TEST_P(AllowListMatchTest, SenderIsCheckedAgainstEveryItem) {
    const AllowCase& c = GetParam();
    const auto list = AddressAllowList::Parse(c.list);
    EXPECT_EQ(list.Allows(Addr(c.sender), [] { return kLan; }), c.allowed) << c.list << " / " << c.sender;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AllowListMatchTest,
    ::testing::Values(AllowCase{"any", "203.0.113.9", true}, AllowCase{"ANY", "8.8.8.8", true},
                      AllowCase{"local", "127.0.0.1", true}, AllowCase{"local", "127.200.3.4", true},
                      AllowCase{"local", "192.168.10.200", true}, AllowCase{"local", "192.168.11.1", false},
                      AllowCase{"Local", "10.0.0.1", false}, AllowCase{"127.0.0.0/8", "127.0.0.2", true},
                      AllowCase{"127.0.0.0/8", "128.0.0.1", false}, AllowCase{"127.0.0.1/32", "127.0.0.2", false},
                      AllowCase{"127.0.0.1", "127.0.0.1", true}, AllowCase{"10.0.0.5/8", "10.255.0.1", true},
                      AllowCase{"0.0.0.0/0", "198.51.100.1", true},
                      AllowCase{" 10.1.0.0/16 , 172.16.0.0/12 ", "172.31.255.255", true},
                      AllowCase{"10.1.0.0/16,172.16.0.0/12", "172.32.0.0", false},
                      AllowCase{"10.1.0.0/16,local", "127.0.0.1", true}));

TEST(AllowList, LocalAsksForTheInterfacesOnlyWhenNothingElseDecided) {
    int asked = 0;
    auto nets = [&] {
        ++asked;
        return kLan;
    };
    const auto list = AddressAllowList::Parse("10.0.0.0/8,local");
    EXPECT_TRUE(list.Allows(Addr("10.2.3.4"), nets));
    EXPECT_TRUE(list.Allows(Addr("127.0.0.1"), nets));  // loopback needs no interface list
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(list.Allows(Addr("192.168.10.1"), nets));
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(AddressAllowList().Allows(Addr("127.0.0.1"), nets)) << "an empty list allows nobody";
}

TEST(AllowList, ThisMachinesNetworksIncludeLoopback) {
    const auto nets = sock::LocalNetworks();
    const Ipv4Network loopback{0x7F000001u, 0xFF000000u};
    EXPECT_NE(std::find(nets.begin(), nets.end(), loopback), nets.end());
}

// Each text must throw invalid_argument: empty or blank, too few or too many octets, an octet over
// 255 or with a leading zero, a prefix over 32, missing or negative, trailing text or a space
// before the slash, an empty item, and words other than local or any.
TEST(AllowList, MalformedTextIsRefusedWithItsReason) {
    const char* bad[] = {"",          "   ",         "10.0.0",     "10.0.0.256",  "10.0.0.1/33",  "10.0.0.1/",
                         "abc",       "10.0.0.1,,any", "010.0.0.1", "10.0.0.1/8x", "10.0.0.1 /8", "localhost",
                         "10.0.0.1,", "1.2.3.4.5",    "-1.0.0.0",   "10.0.0.1/-1"};
    for (const char* text : bad) EXPECT_THROW(AddressAllowList::Parse(text), std::invalid_argument) << text;
}

TEST(AllowListSettings, MissingOrEmptyKeysGiveTheDefaults) {
    Settings s;
    ParseSettings("Port=5432\nLogFile=x\nTimeOut=1000\nSingleLine=False\nQueryAllow=\n", s);
    EXPECT_EQ(s.QueryAllow.Text(), "local");
    EXPECT_EQ(s.CloseAllow.Text(), "127.0.0.0/8");
    EXPECT_TRUE(s.QueryAllow.Allows(Addr("127.0.0.1"), [] { return std::vector<Ipv4Network>{}; }));
    EXPECT_FALSE(s.CloseAllow.Allows(Addr("192.168.10.7"), [] { return kLan; }));
}

// Key names match in any case, CRLF line ends are accepted, and Text returns the value as written.
TEST(AllowListSettings, KeysAreReadWhateverTheirCase) {
    Settings s;
    ParseSettings("Port=5432\r\nTimeOut=1000\r\nSingleLine=0\r\nqueryallow=any\r\nCLOSEALLOW=10.0.0.1,local\r\n", s);
    EXPECT_TRUE(s.QueryAllow.AllowsAny());
    EXPECT_EQ(s.CloseAllow.Text(), "10.0.0.1,local");
}

// The message names the key, the value and the reason. Parsing stops at the bad key, but the keys
// read before it stay set on `s`.
TEST(AllowListSettings, MalformedValueIsASettingsErrorNamingTheKey) {
    Settings s;
    try {
        ParseSettings("Port=5432\nTimeOut=250\nSingleLine=True\nQueryAllow=10.0.0.300\n", s);
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid QueryAllow value '10.0.0.300': '10.0.0.300' is not an IPv4 address, a CIDR block, "
                     "local or any.");
    }
    // The keys before it were read; the lists keep their defaults.
    EXPECT_EQ(s.TimeOut, 250);
    EXPECT_EQ(s.QueryAllow.Text(), "local");

    // `s` is reused: the second parse fails on the prefix range, and its message names CloseAllow.
    try {
        ParseSettings("Port=5432\nTimeOut=250\nSingleLine=True\nCloseAllow=127.0.0.1/40\n", s);
        FAIL() << "no error";
    } catch (const SettingsError& e) {
        EXPECT_STREQ(e.what(), "Invalid CloseAllow value '127.0.0.1/40': '127.0.0.1/40' has a prefix length "
                               "other than 0 to 32.");
    }
}

}  // namespace
