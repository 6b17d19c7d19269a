#include "ui/qt/DesktopRun.h"

#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QSocketNotifier>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <pthread.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "platform/Thread.h"
#include "resources/StringTable.h"
#include "ui/qt/MainThreadPump.h"
#include "ui/qt/QuilvaneWindow.h"
#include "ui/qt/TrayIcon.h"

namespace qv {
namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Whether Qt has the platform plugin `name` ("xcb", "wayland") to load.
bool PlatformPluginPresent(const char* name) {
    QStringList folders{QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms")};
    for (const QString& extra : QString::fromStdString(Env("QT_QPA_PLATFORM_PLUGIN_PATH")).split(u':', Qt::SkipEmptyParts))
        folders << extra;
    const QStringList pattern{QStringLiteral("libq%1*.so").arg(QString::fromUtf8(name))};
    for (const QString& f : folders)
        if (!QDir(f).entryList(pattern, QDir::Files).isEmpty()) return true;
    return false;
}

// The display libraries are loaded only for this question, so that a
// headless build machine needs none of their headers.
class Library {
public:
    explicit Library(const char* soname) : FHandle(::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) {}
    ~Library() {
        if (FHandle) ::dlclose(FHandle);
    }
    template <class F>
    F Get(const char* symbol) const {
        return FHandle ? reinterpret_cast<F>(::dlsym(FHandle, symbol)) : nullptr;
    }

private:
    void* FHandle;
};

bool CanOpenX11(const std::string& display) {
    Library xcb("libxcb.so.1");
    auto connect = xcb.Get<void* (*)(const char*, int*)>("xcb_connect");
    auto hasError = xcb.Get<int (*)(void*)>("xcb_connection_has_error");
    auto disconnect = xcb.Get<void (*)(void*)>("xcb_disconnect");
    if (!connect || !hasError || !disconnect) return false;
    void* c = connect(display.c_str(), nullptr);
    if (!c) return false;
    const bool ok = hasError(c) == 0;
    disconnect(c);  // also for a connection in error
    return ok;
}

bool CanOpenWayland() {
    Library wl("libwayland-client.so.0");
    auto connect = wl.Get<void* (*)(const char*)>("wl_display_connect");
    auto disconnect = wl.Get<void (*)(void*)>("wl_display_disconnect");
    if (!connect || !disconnect) return false;
    void* d = connect(nullptr);
    if (!d) return false;
    disconnect(d);
    return true;
}

// The QApplication of a run: the one that exists, else one made here. Qt
// sets the process locale from the environment when it starts; it is put
// back, so nothing but our own English tables shapes a text.
class AppScope {
public:
    AppScope() {
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "quilvane";
            static char* argv[] = {name, nullptr};
            const std::string locale = std::setlocale(LC_ALL, nullptr);
            FOwn = std::make_unique<QApplication>(argc, argv);
            std::setlocale(LC_ALL, locale.c_str());
        }
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        const QString title = QString::fromUtf8(LoadStr(SDisplayName));
        QCoreApplication::setApplicationName(title);
        QGuiApplication::setApplicationDisplayName(title);
    }

private:
    std::unique_ptr<QApplication> FOwn;
};

// SIGINT and SIGTERM, turned into a call on the GUI thread through a pipe
// (a signal handler may do little more than write to one).
int gStopPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(gStopPipe[1], &b, 1);
    errno = saved;
}

class StopSignals {
public:
    explicit StopSignals(std::function<void()> onStop) {
        if (::pipe2(gStopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction sa {};
        sa.sa_handler = OnStopSignal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &sa, &FOldInt);
        ::sigaction(SIGTERM, &sa, &FOldTerm);
        // A host may have blocked them for a watcher thread of its own.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &set, &FOldMask);
        FNotifier = std::make_unique<QSocketNotifier>(gStopPipe[0], QSocketNotifier::Read);
        QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [onStop = std::move(onStop)] {
            char buf[16];
            while (::read(gStopPipe[0], buf, sizeof buf) > 0) {
            }
            onStop();
        });
        FInstalled = true;
    }
    ~StopSignals() {
        if (!FInstalled) return;
        pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
        ::sigaction(SIGINT, &FOldInt, nullptr);
        ::sigaction(SIGTERM, &FOldTerm, nullptr);
        FNotifier.reset();
        ::close(gStopPipe[0]);
        ::close(gStopPipe[1]);
        gStopPipe[0] = gStopPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    bool FInstalled = false;
    struct sigaction FOldInt {}, FOldTerm {};
    sigset_t FOldMask{};
    std::unique_ptr<QSocketNotifier> FNotifier;
};

}  // namespace

bool DesktopAvailable() {
    const std::string x11 = Env("DISPLAY"), wayland = Env("WAYLAND_DISPLAY"), forced = Env("QT_QPA_PLATFORM");
    if (x11.empty() && wayland.empty()) return false;
    // Platforms that need no display server open whatever is set.
    if (StartsWith(forced, "offscreen") || StartsWith(forced, "minimal")) return true;
    const bool anyPlatform = forced.empty() || forced.find(';') != std::string::npos;
    if (!wayland.empty() && (anyPlatform || forced.find("wayland") != std::string::npos) &&
        PlatformPluginPresent("wayland") && CanOpenWayland())
        return true;
    if (!x11.empty() && (anyPlatform || forced.find("xcb") != std::string::npos) && PlatformPluginPresent("xcb") &&
        CanOpenX11(x11))
        return true;
    return false;
}

void ShowDesktopMessage(const std::string& text, bool error) {
    if (!QCoreApplication::instance() && !DesktopAvailable()) {
        std::fprintf(stderr, "%s\n", text.c_str());
        return;
    }
    AppScope app;
    QMessageBox box(error ? QMessageBox::Critical : QMessageBox::Information, QString::fromUtf8(LoadStr(SDisplayName)),
                    QString::fromStdString(text), QMessageBox::Ok);
    box.exec();
}

int RunDesktop(const Settings& settings, bool appMode, const std::function<void(TQuilvaneForm&)>& configure) {
    AppScope app;
    QApplication::setQuitOnLastWindowClosed(false);  // the tray icon lives on
    MainThreadPump pump;
    {
        TQuilvaneForm form(settings, FormServices{SystemTcpTable(), SystemResolver(), SystemClock()});
        QuilvaneWindow window(form);
        bool ending = false;
        auto end = [&ending] {
            ending = true;
            QCoreApplication::exit(0);
        };
        QObject::connect(&window, &QuilvaneWindow::ExitWanted, end);
        StopSignals stop(end);

        if (configure) configure(form);
        form.SetAppMode(appMode);
        window.AddTrayIcon();
        if (!ending) QApplication::exec();

        // The end of the form: its bounds, monitoring, the icon.
        window.SavePosition();
        form.Shutdown();
        window.Tray().Remove();
    }
    TThread::JoinEndingWorkers(5000);
    return 0;
}

}  // namespace qv
