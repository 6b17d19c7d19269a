/*
 * Runs the whole desktop front end through RunDesktop with a real loopback connection, and checks
 * ShowDesktopMessage and DesktopAvailable. RunDesktop builds its own application, calls the given
 * configure callback with the form before monitoring starts, and returns once the run ends. The
 * tests schedule their checks with timers created inside that callback and end the run with the
 * exit action or SIGTERM. EnvVar and the fixture keep environment changes inside each test, so the
 * position file lands in a scratch config folder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <arpa/inet.h>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

#include "QtTestEnv.h"
#include "ui/WindowPosition.h"
#include "ui/qt/DesktopRun.h"
#include "ui/qt/QuilvaneWindow.h"
#include "ui/qt/TrayIcon.h"

using namespace qv;
using namespace qv::test;

namespace {

// A listener on a loopback port with one client connected to it.
class LoopbackConnection {
public:
    // Binding with port zero lets the system pick a free loopback port, which getsockname then
    // reads back.
    LoopbackConnection() {
        FListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // Any failed step returns early with FServer still -1, so Ok() reports false.
        if (::bind(FListener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(FListener, 4) != 0 ||
            ::getsockname(FListener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        FPortNetworkOrder = a.sin_port;
        FClient = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // The connect completes before accept because the listen backlog queues it.
        if (::connect(FClient, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        FServer = ::accept4(FListener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    ~LoopbackConnection() {
        for (int fd : {FServer, FClient, FListener})
            if (fd >= 0) ::close(fd);
    }
    bool Ok() const { return FServer >= 0; }
    // The port stays in network byte order, as sin_port held it, and the test hands it to Settings
    // that way.
    uint32_t Port() const { return FPortNetworkOrder; }

private:
    int FListener = -1, FClient = -1, FServer = -1;
    uint32_t FPortNetworkOrder = 0;
};

// Remembers a variable's value on construction and puts it back, or unsets it, on destruction; Set
// with nullptr unsets.
class EnvVar {
public:
    explicit EnvVar(const char* name) : FName(name) {
        if (const char* v = std::getenv(name)) FOld = v;
    }
    ~EnvVar() {
        if (FOld) ::setenv(FName, FOld->c_str(), 1);
        else ::unsetenv(FName);
    }
    void Set(const char* v) {
        if (v) ::setenv(FName, v, 1);
        else ::unsetenv(FName);
    }

private:
    const char* FName;
    std::optional<std::string> FOld;
};

// Finds the main window among the top-level widgets, or gives null when there is none.
QuilvaneWindow* TheWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* q = qobject_cast<QuilvaneWindow*>(w)) return q;
    return nullptr;
}

std::string FileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// The XDG_CONFIG_HOME guard is declared after the scratch folder, so the variable is restored
// before the folder is removed.
class DesktopRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = scratch.Path() + "/config";
        xdg.Set(config.c_str());
        settings.TimeOut = 50;
    }
    ScratchFolder scratch;
    EnvVar xdg{"XDG_CONFIG_HOME"};
    std::string config;
    Settings settings;
};

TEST_F(DesktopRunTest, DesktopModeShowsALoopbackConnectionUntilExit) {
    LoopbackConnection conn;
    ASSERT_TRUE(conn.Ok());
    settings.Port = conn.Port();

    // Qt would take the locale from the environment; the process keeps its own.
    EnvVar lcAll("LC_ALL");
    // LC_ALL in the environment differs from the process locale, so a run that took its locale
    // from the environment would fail the check of localeInside.
    lcAll.Set("C.UTF-8");
    std::setlocale(LC_ALL, "C");

    bool configured = false, runningWhenConfigured = true, seen = false;
    std::string localeInside, caption, tip, appName;
    bool hidden = false;
    QStringList visibleItems;
    // The callback only schedules work; the checks run on timers once the run's event loop is
    // going.
    const int rc = RunDesktop(settings, true, [&](TQuilvaneForm& form) {
        configured = true;
        runningWhenConfigured = form.GetMonitoring().Running();
        // Both timers are children of the run's application and go away with it.
        auto* poll = new QTimer(QCoreApplication::instance());
        auto* deadline = new QTimer(QCoreApplication::instance());
        QObject::connect(poll, &QTimer::timeout, [&form, &seen, &localeInside, &caption, &tip, &appName, &hidden,
                                                  &visibleItems, poll, deadline] {
            // Polled every 20 ms until the first row shows. The values are copied out now because
            // the form and window are gone once RunDesktop returns.
            if (form.lvConnections.Count() == 0) return;
            seen = true;
            poll->stop();
            deadline->stop();
            caption = form.lvConnections.Row(0).Caption;
            localeInside = std::setlocale(LC_ALL, nullptr);
            appName = QCoreApplication::applicationName().toStdString();
            if (QuilvaneWindow* w = TheWindow()) {
                hidden = !w->isVisible();
                tip = w->Tray().Icon().toolTip().toStdString();
                for (QAction* a : w->Tray().Menu().actions())
                    if (a->isVisible()) visibleItems << a->text();
            }
            // Exit ends the run from inside, once everything has been read.
            form.actExit.Execute();
        });
        // If no row shows within 20 s, the deadline exits anyway, so the run cannot hang and the
        // test fails on seen.
        QObject::connect(deadline, &QTimer::timeout, [&form] { form.actExit.Execute(); });
        poll->start(20);
        deadline->start(20000);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(configured);
    EXPECT_FALSE(runningWhenConfigured) << "configure runs before monitoring starts";
    ASSERT_TRUE(seen) << "the loopback connection never showed";
    EXPECT_EQ(caption, "127.0.0.1");
    EXPECT_EQ(localeInside, "C");
    EXPECT_EQ(appName, "Quilvane");
    EXPECT_TRUE(hidden) << "the window starts hidden";
    EXPECT_EQ(tip, "Quilvane (1)");
    EXPECT_EQ(visibleItems, (QStringList{"&Open", "", "&Start", "S&top", "", "E&xit"}));
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the run's own application is gone";
    EXPECT_EQ(FileBytes(PositionFileUnder(config)), EncodeWindowRect(kDesignedWindowRect))
        << "the position is written also when the window was never shown";
}

// Service mode (false) leaves monitoring stopped and shows only Open in the tray menu. SIGTERM
// sent to the process after 50 ms must end the run with code 0, write the position file at full
// size and leave the SIGTERM handler at its default.
TEST_F(DesktopRunTest, TermSignalEndsAServiceModeRunLikeExit) {
    bool running = true;
    QStringList visibleItems;
    const int rc = RunDesktop(settings, false, [&](TQuilvaneForm& form) {
        QTimer::singleShot(50, [&] {
            running = form.GetMonitoring().Running();
            if (QuilvaneWindow* w = TheWindow())
                for (QAction* a : w->Tray().Menu().actions())
                    if (a->isVisible()) visibleItems << a->text();
            ::kill(::getpid(), SIGTERM);
        });
    });
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(running) << "service mode waits for the service's start";
    EXPECT_EQ(visibleItems, QStringList{"&Open"});
    EXPECT_EQ(FileBytes(PositionFileUnder(config)).size(), kWindowRectBytes);
    struct sigaction now {};
    ::sigaction(SIGTERM, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "the run leaves SIGTERM as it found it";
}

// ShowDesktopMessage blocks in a modal box, so a 10 ms timer reads the box once it is the active
// modal widget and accepts it to let the call return.
TEST(DesktopMessage, CaptionAndIcon) {
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    for (bool error : {true, false}) {
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                title = box->windowTitle();
                text = box->text();
                icon = box->icon();
                box->accept();
            }
        });
        poll.start(10);
        ShowDesktopMessage("Cannot open file \"/x/Quilvane.cfg\". No such file or directory", error);
        EXPECT_EQ(title, "Quilvane");
        EXPECT_EQ(text, "Cannot open file \"/x/Quilvane.cfg\". No such file or directory");
        // An error message shows the critical icon; any other message shows the information icon.
        EXPECT_EQ(icon, error ? QMessageBox::Critical : QMessageBox::Information);
    }
}

// Only the offscreen platform counts as available when no display server answers. Without DISPLAY
// even offscreen is refused, and an unreachable X or Wayland display fails.
TEST(DesktopAvailable, NeedsADisplayThatOpens) {
    // The three guards restore the real values after the loop.
    EnvVar display("DISPLAY"), wayland("WAYLAND_DISPLAY"), platform("QT_QPA_PLATFORM");
    struct Case {
        const char *display, *wayland, *platform;
        bool want;
    } cases[] = {
        {nullptr, nullptr, nullptr, false},
        {nullptr, nullptr, "offscreen", false},
        {":93", nullptr, nullptr, false},  // nothing answers there
        {":93", nullptr, "xcb", false},
        {nullptr, "quilvane-test-none", "wayland", false},
        {":93", nullptr, "offscreen", true},  // needs no server
    };
    for (const Case& c : cases) {
        display.Set(c.display);
        wayland.Set(c.wayland);
        platform.Set(c.platform);
        EXPECT_EQ(DesktopAvailable(), c.want) << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-")
                                              << " " << (c.platform ? c.platform : "-");
    }
}

}  // namespace
