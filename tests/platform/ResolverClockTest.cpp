// Reverse lookup and the local clock of the Linux layer.
#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Clock.h"
#include "platform/Resolver.h"

namespace qv {
namespace {

// The names /etc/hosts gives 127.0.0.1, if it lists it.
std::vector<std::string> HostsNamesOfLoopback() {
    // If the file is missing, the stream starts failed, the loop never runs, and an empty list is
    // returned.
    std::ifstream in("/etc/hosts");
    std::string line;
    while (std::getline(in, line)) {
        // Cuts each line at '#'. When there is no '#', find gives npos and substr keeps the whole
        // line.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string addr, name;
        if (!(words >> addr) || addr != "127.0.0.1") continue;
        std::vector<std::string> names;
        while (words >> name) names.push_back(name);
        if (!names.empty()) return names;
    }
    return {};
}

TEST(LinuxResolver, LoopbackResolvesTheSameFromSeveralThreads) {
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // Lookup may legitimately find no name. When it does find one, the name must not be empty.
    auto first = SystemResolver().ReverseLookup(loopback);
    if (first) {
        EXPECT_FALSE(first->empty());
    }
    auto hosts = HostsNamesOfLoopback();
    if (!hosts.empty()) {
        ASSERT_TRUE(first) << "/etc/hosts names 127.0.0.1";
        // With a hosts entry present, the lookup must succeed and return one of the names listed
        // for 127.0.0.1.
        EXPECT_NE(std::find(hosts.begin(), hosts.end(), *first), hosts.end()) << *first;
    }

    // Four threads each run twenty lookups. Every final result must equal the first one, even when
    // that is no name at all.
    std::vector<std::optional<std::string>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&r, loopback] {
            for (int i = 0; i < 20; ++i) r = SystemResolver().ReverseLookup(loopback);
        });
    for (auto& t : threads) t.join();
    for (const auto& r : results) EXPECT_EQ(r, first);
}

time_t Seconds(const DateTime& t) {
    tm local{};
    local.tm_year = t.Year - 1900;
    local.tm_mon = t.Month - 1;
    local.tm_mday = t.Day;
    local.tm_hour = t.Hour;
    local.tm_min = t.Minute;
    local.tm_sec = t.Second;
    // A value of -1 lets mktime decide whether daylight saving applies to that local time.
    local.tm_isdst = -1;
    return mktime(&local);
}

TEST(LinuxClock, NowIsTheLocalTimeOfDay) {
    time_t before = time(nullptr);
    DateTime now = SystemClock().Now();
    time_t after = time(nullptr);
    // One second of slack on each side, because before and after are whole seconds while Now
    // carries milliseconds.
    EXPECT_GE(Seconds(now), before - 1);
    EXPECT_LE(Seconds(now), after + 1);
    EXPECT_GE(now.Millisecond, 0);
    EXPECT_LE(now.Millisecond, 999);

    // Field by field against the C library's own local time.
    tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(now.Year, local.tm_year + 1900);
    EXPECT_EQ(now.Month, local.tm_mon + 1);
}

TEST(LinuxClock, MillisecondsAdvance) {
    DateTime a = SystemClock().Now();
    // The 30 ms pause makes the second reading strictly later under DateTime's ordering.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    DateTime b = SystemClock().Now();
    EXPECT_LT(a, b);
}

}  // namespace
}  // namespace qv
