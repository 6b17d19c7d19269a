/*
 * Tests IPToStr, which gives the dotted text of an address, and IPSortKey, which pads that text so
 * string order matches numeric order.
 */
#include "core/AddressText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/Fakes.h"

namespace qv {
namespace {

using test::Ip;

TEST(AddressText, IPToStrWritesMemoryOrder) {
    const struct {
        uint32_t addr;
        const char* text;
    } cases[] = {
        {Ip(192, 168, 0, 5), "192.168.0.5"},
        {Ip(10, 0, 0, 1), "10.0.0.1"},
        {Ip(0, 0, 0, 0), "0.0.0.0"},
        {Ip(255, 255, 255, 255), "255.255.255.255"},
        {Ip(127, 0, 10, 200), "127.0.10.200"},
    };
    for (const auto& c : cases) EXPECT_EQ(IPToStr(c.addr), c.text);
    // By value: the lowest-order byte comes first.
    EXPECT_EQ(IPToStr(0x0403020Au), "10.2.3.4");
}

TEST(AddressText, IPSortKeyPadsEachPieceToThree) {
    const struct {
        const char* text;
        const char* key;
    } cases[] = {
        {"10.0.0.1", " 10.  0.  0.  1"},
        {"192.168.0.5", "192.168.  0.  5"},
        {"9.80.100.7", "  9. 80.100.  7"},
        {"", ""},
        {"1.2.", "  1.  2."},
        {"1..2", "  1.   .  2"},
        {"1234.5", "1234.  5"},
        {".", "   ."},
        {"abc", "abc"},
    };
    // Each dot-separated piece is right-aligned to width three: an empty piece becomes three
    // spaces, a longer piece stays whole, and text without dots is unchanged.
    for (const auto& c : cases) EXPECT_EQ(IPSortKey(c.text), c.key) << "\"" << c.text << "\"";
}

TEST(AddressText, SortKeysOrderAddressesByValue) {
    std::vector<uint32_t> byValue = {
        Ip(9, 80, 100, 7),   Ip(10, 0, 0, 1),    Ip(10, 0, 0, 20),
        Ip(10, 0, 1, 0),     Ip(10, 9, 0, 0),    Ip(10, 10, 0, 0),
        Ip(100, 0, 0, 0),    Ip(192, 168, 0, 5), Ip(192, 168, 0, 50),
        Ip(255, 255, 255, 255),
    };
    std::vector<uint32_t> byKey = byValue;
    std::reverse(byKey.begin(), byKey.end());
    // Sorting the reversed list by key must restore numeric order, for example "  9. 80.100.  7"
    // sorts before " 10.  0.  0.  1" because a space sorts before a digit.
    std::sort(byKey.begin(), byKey.end(),
              [](uint32_t a, uint32_t b) { return IPSortKey(IPToStr(a)) < IPSortKey(IPToStr(b)); });
    EXPECT_EQ(byKey, byValue);
    // Every real address gives a 15-character key: four pieces of three plus three dots.
    for (uint32_t a : byValue) EXPECT_EQ(IPSortKey(IPToStr(a)).size(), 15u) << IPToStr(a);
}

}  // namespace
}  // namespace qv
