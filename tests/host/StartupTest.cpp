// What every run sets up: idle priority for all threads, texts that do not
// follow the environment's locale, and the end of a run whose settings fail.
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "ProcessSupport.h"

namespace qv {
namespace {

using test::ReadText;

class Startup : public ::testing::Test {
protected:
    test::LoopbackServer server;

    static bool Waits(test::Child& c, const std::string& log, const std::string& what, size_t count) {
        return test::WaitUntil([&] { return test::CountOf(ReadText(log), what) >= count || !c.Running(); }) &&
               test::CountOf(ReadText(log), what) >= count;
    }
};

TEST_F(Startup, EveryThreadRunsAtIdlePriority) {
    test::Sandbox box(server.Port());
    auto run = box.Start();
    ASSERT_GE(server.Connect(), 0);
    // A logged connection means the tracker and the watchdog are running.
    ASSERT_TRUE(Waits(*run, box.Log(), "Connect:", 1)) << run->Err();

    // The idle class is the goal; the lowest nice value only where the
    // system refuses it, as it would refuse this test too.
    bool idleAllowed = false;
    std::thread([&] {
        sched_param p{};
        idleAllowed = sched_setscheduler(0, SCHED_IDLE, &p) == 0;
    }).join();

    const std::string tasks = "/proc/" + std::to_string(run->Pid()) + "/task";
    int threads = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
        const pid_t tid = std::stoi(entry.path().filename().string());
        const int policy = sched_getscheduler(tid);
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(tid));
        if (idleAllowed) {
            EXPECT_EQ(policy, SCHED_IDLE) << "thread " << tid;
        }
        EXPECT_TRUE(policy == SCHED_IDLE || nice == 19) << "thread " << tid << " policy " << policy << " nice "
                                                        << nice;
        ++threads;
    }
    EXPECT_GE(threads, 3);
    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), 0);
}

// A German locale for child processes: the system's, or one compiled into
// a private folder named by LOCPATH.
struct ForeignLocale {
    std::string name;
    std::string locpath;  // empty: the system's own locales
};

bool LocaleLoads(const ForeignLocale& l) {
    if (!l.locpath.empty()) setenv("LOCPATH", l.locpath.c_str(), 1);
    const bool ok = std::setlocale(LC_ALL, l.name.c_str()) != nullptr;
    std::setlocale(LC_ALL, "C");
    if (!l.locpath.empty()) unsetenv("LOCPATH");
    return ok;
}

const ForeignLocale* FindForeignLocale() {
    static test::TempDir folder;
    static const ForeignLocale found = [] {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
            if (LocaleLoads({name, {}})) return ForeignLocale{name, {}};
        // Build machines often carry the locale sources but no compiled locale.
        ForeignLocale own{"de_DE.UTF-8", folder.Path().string()};
        const std::string cmd = "localedef -i de_DE -f UTF-8 '" + folder.File(own.name) + "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());  // warnings give a non-zero exit: the check below decides
        return LocaleLoads(own) ? own : ForeignLocale{};
    }();
    return found.name.empty() ? nullptr : &found;
}

// The first entry (multi-line: both entries) of one loopback connection,
// connected then closed, logged by a run under `env`.
std::string LogOfOneConnection(test::LoopbackServer& server, bool singleLine, const test::EnvChanges& env) {
    test::Sandbox box(server.Port(), singleLine);
    auto run = box.Start({}, env);
    const auto logHas = [&](const char* what, int timeoutMs) {
        return test::WaitUntil([&] { return ReadText(box.Log()).find(what) != std::string::npos; }, timeoutMs);
    };
    std::string log;
    if (!singleLine) {
        EXPECT_GE(server.Connect(), 0);
        EXPECT_TRUE(logHas("Connect:", test::PROCESS_WAIT_MS)) << run->Err();
        server.CloseAll();
        EXPECT_TRUE(logHas("Disconnect:", test::PROCESS_WAIT_MS)) << run->Err();
        log = ReadText(box.Log());
    } else {
        // The single-line record comes only when a connection the tracker
        // saw goes away, and nothing tells when it has seen one: hold each
        // try longer until one is recorded.
        for (int holdMs = 300; holdMs <= 20'000 && ReadText(box.Log()).empty(); holdMs *= 2) {
            EXPECT_GE(server.Connect(), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
            server.CloseAll();
            logHas("\r\n", 5'000);
        }
        log = ReadText(box.Log());
        log = log.substr(0, log.find("\r\n"));
    }
    run->Signal(SIGTERM);
    EXPECT_EQ(run->WaitExit(), 0);
    return log;
}

std::string Digitless(std::string s) {
    for (char& c : s)
        if (c >= '0' && c <= '9') c = '9';
    return s;
}

TEST_F(Startup, DateTextsIgnoreTheEnvironmentsLocale) {
    const ForeignLocale* german = FindForeignLocale();
    if (!german) GTEST_SKIP() << "no German locale available and none could be compiled (package locales)";
    test::EnvChanges foreign{{"LANG", german->name}, {"LC_ALL", german->name}, {"LC_TIME", german->name}};
    if (!german->locpath.empty()) foreign["LOCPATH"] = german->locpath;
    const test::EnvChanges plain{{"LANG", "C"}, {"LC_ALL", "C"}, {"LOCPATH", std::nullopt}};

    const std::regex longDate(
        "(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d\\d "
        "\\d\\d:\\d\\d:\\d\\d \\d{4}\r\n\tConnect: ");
    const std::regex shortDate("\\d\\d/\\d\\d/\\d{4} \\d\\d:\\d\\d:\\d\\d");
    for (bool singleLine : {false, true}) {
        SCOPED_TRACE(singleLine ? "single-line" : "multi-line");
        const std::string german = LogOfOneConnection(server, singleLine, foreign);
        const std::string english = LogOfOneConnection(server, singleLine, plain);
        ASSERT_FALSE(german.empty());
        EXPECT_TRUE(std::regex_search(german, singleLine ? shortDate : longDate)) << german;
        // Apart from the clock's digits, the same text byte for byte.
        EXPECT_EQ(Digitless(german), Digitless(english));
    }
}

// The system's error texts follow the C library's locale: English ones show
// that nothing switched the process to the environment's.
TEST_F(Startup, ErrorTextsIgnoreTheEnvironmentsLocale) {
    const ForeignLocale* german = FindForeignLocale();
    if (!german) GTEST_SKIP() << "no German locale available and none could be compiled (package locales)";
    test::EnvChanges foreign{{"LANG", german->name}, {"LC_ALL", german->name}};
    if (!german->locpath.empty()) foreign["LOCPATH"] = german->locpath;
    test::Sandbox box(server.Port());
    std::filesystem::remove(box.Cfg());
    auto run = box.Start({}, foreign);
    EXPECT_EQ(run->WaitExit(), 1);
    EXPECT_EQ(run->Err(), "Cannot open file \"" + box.Cfg() + "\". No such file or directory\n");
}

TEST_F(Startup, SettingsErrorsEndTheRunWithTheirMessage) {
    test::Sandbox box(server.Port());
    std::filesystem::remove(box.Cfg());
    auto missing = box.Start();
    EXPECT_EQ(missing->WaitExit(), 1);
    EXPECT_EQ(missing->Err(), "Cannot open file \"" + box.Cfg() + "\". No such file or directory\n");

    test::WriteText(box.Cfg(), "Port=" + std::to_string(server.Port()) + "\nLogFile=x\nTimeOut=1000 \n");
    auto bad = box.Start();
    EXPECT_EQ(bad->WaitExit(), 1);
    EXPECT_EQ(bad->Err(), "'1000 ' is not a valid integer value.\n");
}

}  // namespace
}  // namespace qv
