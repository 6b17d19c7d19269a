// Service mode: recognising the unit's cgroup, the readiness notice, and a
// real run placed as systemd would place it, stopped by SIGTERM.
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "ProcessSupport.h"
#include "host/Notify.h"
#include "host/ServiceMode.h"

namespace qv {
namespace {

// A cgroup file's text, and whether InServiceUnit should take it as the unit's own.
struct CgroupCase {
    const char* text;
    bool service;
};

class CgroupOfTheUnit : public ::testing::TestWithParam<CgroupCase> {};

// The path must be exactly /system.slice/quilvane.service, on either the "0::" line or a legacy
// line whose controller list includes name=systemd. The trailing newline is optional. Sub-paths,
// prefixed or suffixed names, other controllers' lines, empty text and malformed text all give
// false.
TEST_P(CgroupOfTheUnit, OnlyTheUnitsOwnCgroupCounts) {
    EXPECT_EQ(InServiceUnit(GetParam().text), GetParam().service) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CgroupOfTheUnit,
    ::testing::Values(
        CgroupCase{"0::/system.slice/quilvane.service\n", true},
        CgroupCase{"0::/system.slice/quilvane.service", true},
        // Legacy layout: systemd's own hierarchy carries the unit.
        CgroupCase{"4:memory:/system.slice/quilvane.service\n1:name=systemd:/system.slice/quilvane.service\n", true},
        CgroupCase{"3:cpu,name=systemd:/system.slice/quilvane.service\n", true},
        // A desktop run, root's included.
        CgroupCase{"0::/user.slice/user-0.slice/session-3.scope\n", false},
        CgroupCase{"1:name=systemd:/user.slice/user-1000.slice/session-2.scope\n0::/user.slice/"
                   "user-1000.slice/session-2.scope\n",
                   false},
        CgroupCase{"0::/system.slice/myquilvane.service\n", false},
        CgroupCase{"0::/system.slice/quilvane.service/child\n", false},
        CgroupCase{"0::/system.slice/quilvane.services\n", false},
        // Another controller's hierarchy says nothing about the unit.
        CgroupCase{"4:memory:/system.slice/quilvane.service\n0::/\n", false},
        CgroupCase{"1:cpu:/quilvane.service\n", false}, CgroupCase{"", false}, CgroupCase{"garbage", false}));

// A datagram socket standing in for the service manager's.
class NotifySocket {
public:
    // A name starting with '@' is abstract: its first byte becomes NUL and the length excludes any
    // terminator. A path name counts its terminating NUL. For example, "@q" binds sun_path "\0q"
    // with length offset+2.
    explicit NotifySocket(const std::string& name) : FName(name) {
        FFd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, name.data(), name.size());
        if (name[0] == '@') a.sun_path[0] = '\0';
        const socklen_t len =
            socklen_t(offsetof(sockaddr_un, sun_path) + name.size() + (name[0] == '@' ? 0 : 1));
        FBound = bind(FFd, reinterpret_cast<sockaddr*>(&a), len) == 0;
    }
    // Only a filesystem path leaves a socket file to unlink; an abstract name disappears when the
    // descriptor closes.
    ~NotifySocket() {
        close(FFd);
        if (FName[0] == '/') unlink(FName.c_str());
    }
    // Tests assert this before calling Receive, because on an unbound socket Receive would just
    // time out with an empty string.
    bool Bound() const { return FBound; }

    // The next datagram, or empty after `timeoutMs`.
    std::string Receive(int timeoutMs = test::PROCESS_WAIT_MS) {
        // poll returns 1 only when a datagram is readable; a timeout or an error yields an empty
        // string, which the tests treat as "nothing was sent". Receive(0) checks without waiting.
        pollfd p{FFd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) != 1) return {};
        // A datagram longer than 512 bytes is cut to its first 512.
        char buf[512];
        const ssize_t n = recv(FFd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }

private:
    std::string FName;
    int FFd = -1;
    bool FBound = false;
};

// Both address kinds are exercised: a path inside a temp folder, and an abstract name carrying the
// test's pid so that concurrent runs do not collide.
TEST(Notify, ReachesPathAndAbstractSockets) {
    test::TempDir dir;
    const std::string abstractName = "@quilvane-test-" + std::to_string(getpid());
    for (const std::string& name : {dir.File("notify"), abstractName}) {
        NotifySocket manager(name);
        ASSERT_TRUE(manager.Bound()) << name;
        std::string error;
        EXPECT_TRUE(SendNotify(name, "READY=1", &error)) << name << ": " << error;
        EXPECT_EQ(manager.Receive(), "READY=1") << name;
    }
}

// SendNotify must fail for a missing socket, a relative path and a 201-character path, with the
// system's error text or "too long" in the message.
TEST(Notify, UnusableSocketsAreReported) {
    test::TempDir dir;
    std::string error;
    EXPECT_FALSE(SendNotify(dir.File("nobody-listens"), "READY=1", &error));
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
    EXPECT_FALSE(SendNotify("relative/socket", "READY=1", &error));
    EXPECT_FALSE(SendNotify("/" + std::string(200, 'x'), "READY=1", &error));
    EXPECT_NE(error.find("too long"), std::string::npos) << error;

    // The value is copied before unsetenv, which may invalidate the pointer getenv returned; the
    // variable is restored afterwards so that later tests see the original environment.
    const char* saved = std::getenv("NOTIFY_SOCKET");
    const std::string keep = saved ? saved : "";
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(NotifyServiceManager("READY=1", &error));
    if (saved) setenv("NOTIFY_SOCKET", keep.c_str(), 1);
}

// The program started as the unit would start it: its cgroup file says
// quilvane.service and NOTIFY_SOCKET names the manager's socket.
class ServiceRun : public ::testing::Test {
protected:
    // The members are built in declaration order. The server comes first so the sandbox gets its
    // port, and the sandbox comes before the manager because the manager's socket path lies inside
    // the sandbox folder. In reverse order, the socket is unlinked before that folder is removed.
    test::LoopbackServer server;
    test::Sandbox box{server.Port()};
    NotifySocket manager{box.Dir() + "/notify"};

    // Sandbox::Env adds its defaults with emplace, so these two explicit entries win over its
    // removal of QUILVANE_CGROUP_FILE and NOTIFY_SOCKET.
    std::unique_ptr<test::Child> StartIn(const std::string& cgroup) {
        test::WriteText(box.Dir() + "/cgroup", cgroup);
        return box.Start({}, {{"QUILVANE_CGROUP_FILE", box.Dir() + "/cgroup"},
                              {"NOTIFY_SOCKET", box.Dir() + "/notify"}});
    }
    bool LogHas(const std::string& what) {
        return test::WaitUntil([&] { return test::ReadText(box.Log()).find(what) != std::string::npos; });
    }
};

// The order is checked step by step: READY=1 arrives before any client connects, the connection is
// logged without any request, then SIGTERM produces STOPPING=1 and a clean exit with code 0.
TEST_F(ServiceRun, MonitorsFromStartAndStopsOnSigtermWithoutDisconnectEntries) {
    ASSERT_TRUE(manager.Bound());
    auto service = StartIn("1:name=systemd:/system.slice/quilvane.service\n0::/system.slice/quilvane.service\n");
    EXPECT_EQ(manager.Receive(), "READY=1") << service->Err();

    // Monitoring runs without anyone asking.
    ASSERT_GE(server.Connect(), 0);
    ASSERT_TRUE(LogHas("Connect: IP Address - 127.0.0.1")) << test::ReadText(box.Log()) << service->Err();

    service->Signal(SIGTERM);
    EXPECT_EQ(manager.Receive(), "STOPPING=1");
    EXPECT_EQ(service->WaitExit(), 0);
    // The connection is still open, yet the stop wrote nothing for it.
    const std::string log = test::ReadText(box.Log());
    // Exactly one Connect entry, for the single client.
    EXPECT_EQ(test::CountOf(log, "Connect:"), 1u) << log;
    EXPECT_EQ(log.find("Disconnect"), std::string::npos) << log;
    EXPECT_NE(service->Err().find("running as quilvane.service"), std::string::npos) << service->Err();
    // A service run reports its unit instead of printing the headless line, but it still reports
    // its poll count.
    EXPECT_EQ(service->Err().find(test::HEADLESS_LINE), std::string::npos) << service->Err();
    EXPECT_GT(test::PollsReported(service->Err()), 0) << service->Err();
}

// The same program in a desktop session's cgroup runs headless and ignores NOTIFY_SOCKET, even
// though the socket is bound and named.
TEST_F(ServiceRun, AnotherCgroupIsADesktopRunThatSendsNoNotice) {
    ASSERT_TRUE(manager.Bound());
    auto desktop = StartIn("0::/user.slice/user-0.slice/session-1.scope\n");
    ASSERT_GE(server.Connect(), 0);
    ASSERT_TRUE(LogHas("Connect:")) << desktop->Err();
    desktop->Signal(SIGTERM);
    EXPECT_EQ(desktop->WaitExit(), 0);
    EXPECT_NE(desktop->Err().find(test::HEADLESS_LINE), std::string::npos) << desktop->Err();
    // The process has ended: whatever it would have sent is there by now.
    EXPECT_EQ(manager.Receive(0), "");
}

// A bad setting must end the run with code 1 and exactly the validation message on stderr, and
// READY=1 must never be sent.
TEST_F(ServiceRun, SettingsErrorEndsTheServiceWithAFailure) {
    test::WriteText(box.Cfg(), "Port=none\n");
    auto service = StartIn("0::/system.slice/quilvane.service\n");
    EXPECT_EQ(service->WaitExit(), 1);
    EXPECT_EQ(service->Err(), "'none' is not a valid integer value.\n");
    EXPECT_EQ(manager.Receive(0), "");
}

}  // namespace
}  // namespace qv
