/*
 * Decides whether the process runs inside the installed unit by checking each line of its cgroup
 * file. It also runs the service lifecycle: start monitoring, announce readiness, wait in the main
 * loop for a stop signal, then announce stopping and stop monitoring.
 */
#include "host/ServiceMode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "host/FormSetup.h"
#include "host/Notify.h"
#include "host/PollSummary.h"
#include "host/ServiceUnit.h"
#include "host/linux/SignalWatch.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "platform/Thread.h"
#include "ui/QuilvaneForm.h"

namespace qv {
namespace {

bool PathIsUnit(std::string_view path) {
    // The leading slash keeps a name such as "/xquilvane.service" from matching.
    const std::string tail = std::string("/") + SERVICE_UNIT_NAME;
    return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
}

bool NamesSystemdHierarchy(std::string_view controllers) {
    // A comma-separated list; systemd's own legacy hierarchy is "name=systemd".
    while (!controllers.empty()) {
        const size_t comma = controllers.find(',');
        // substr with npos takes the last entry whole. For example, "cpu,name=systemd" matches on
        // its second entry.
        if (controllers.substr(0, comma) == "name=systemd") return true;
        if (comma == std::string_view::npos) break;
        controllers.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

bool InServiceUnit(std::string_view cgroupText) {
    while (!cgroupText.empty()) {
        const size_t end = cgroupText.find('\n');
        std::string_view line = cgroupText.substr(0, end);
        // Drops the line and its newline. A last line without a newline takes the rest.
        cgroupText.remove_prefix(end == std::string_view::npos ? cgroupText.size() : end + 1);

        // hierarchy-id:controllers:path; the path may itself hold ':'.
        const size_t first = line.find(':');
        // Lines with fewer than two colons are skipped.
        if (first == std::string_view::npos) continue;
        const size_t second = line.find(':', first + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        // The unified hierarchy is the line with id 0 and no controllers, as in
        // "0::/system.slice/quilvane.service".
        const bool unified = id == "0" && controllers.empty();
        if ((unified || NamesSystemdHierarchy(controllers)) && PathIsUnit(path)) return true;
    }
    return false;
}

bool IsServiceProcess() {
    const char* replaced = std::getenv("QUILVANE_CGROUP_FILE");
    std::ifstream f(replaced && *replaced ? replaced : "/proc/self/cgroup", std::ios::binary);
    // An unreadable file means this is not a service, so the run goes on to the desktop or
    // headless mode.
    if (!f) return false;
    const std::string text{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    return InServiceUnit(text);
}

int RunService(const Settings& settings) {
    BlockStopSignals();
    std::fprintf(stderr, "quilvane: running as %s; no window and no tray.\n", SERVICE_UNIT_NAME);
    {
        TQuilvaneForm form(settings, FormServices{SystemTcpTable(), SystemResolver(), SystemClock()});
        ConfigureForm(form);
        form.SetAppMode(false);
        const PollSummary polls;
        // The start request is the process's start.
        form.actStart.Execute();
        // The result is ignored. Without NOTIFY_SOCKET nothing is sent.
        NotifyServiceManager("READY=1");

        {
            // The watcher lives only for the loop, so its thread is joined before the stop work
            // begins.
            SignalWatch signals([](int) { MainThread::Quit(); });
            MainThread::RunLoop();
        }
        // The stop request. Stop frees the live records unlogged, so open
        // connections get no disconnect entries.
        NotifyServiceManager("STOPPING=1");
        form.actStop.Execute();
        std::fputs(polls.Text(form.GetMonitoring().PollCount()).c_str(), stderr);
    }
    TThread::JoinEndingWorkers(5000);
    return 0;
}

}  // namespace qv
