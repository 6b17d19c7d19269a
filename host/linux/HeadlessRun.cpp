/*
 * Runs the form without a window until a stop signal arrives. Signals are blocked first so that
 * only the watcher thread takes them. A SIGINT or SIGTERM posts a quit to the main loop, and after
 * the loop the form is shut down and the poll summary is written.
 */
#include "host/HeadlessRun.h"

#include <cstdio>

#include "host/FormSetup.h"
#include "host/PollSummary.h"
#include "host/linux/SignalWatch.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Resolver.h"
#include "platform/TcpTable.h"
#include "platform/Thread.h"
#include "ui/QuilvaneForm.h"

namespace qv {

int RunHeadless(const Settings& settings) {
    BlockStopSignals();
    std::fprintf(stderr, "quilvane: no desktop found; running without a window and tray.\n");
    {
        TQuilvaneForm form(settings, FormServices{SystemTcpTable(), SystemResolver(), SystemClock()});
        ConfigureForm(form);
        // This is destroyed, and its thread joined, at the end of the block, before
        // JoinEndingWorkers runs.
        SignalWatch signals([](int) { MainThread::Quit(); });
        const PollSummary polls;
        form.SetAppMode(true);
        MainThread::RunLoop();
        form.Shutdown();
        std::fputs(polls.Text(form.GetMonitoring().PollCount()).c_str(), stderr);
    }
    TThread::JoinEndingWorkers(5000);
    return 0;
}

}  // namespace qv
