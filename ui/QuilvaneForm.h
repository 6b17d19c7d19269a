// The main form's logic, free of any widget: settings, the connection list,
// the actions, monitoring start and stop, the status line and tray texts.
// The Qt and Win32 front-ends (and the headless run) render it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/ConnectionLog.h"
#include "core/Monitoring.h"
#include "core/Settings.h"
#include "ui/ConnectionList.h"

namespace qv {

class Clock;
class Resolver;
class TcpTable;

// An action's enabled flag is its guard: a disabled action runs nothing.
struct TAction {
    std::string Caption;
    bool Enabled = true;
    bool Visible = true;
    std::function<void()> OnExecute;

    bool Execute() {
        if (!Enabled || !OnExecute) return false;
        OnExecute();
        return true;
    }
};

// What the form tells the front-end; every call on the main thread.
class FormFrontEnd {
public:
    virtual ~FormFrontEnd() = default;
    virtual void StatusTextChanged(const std::string& text) {}
    // A note shown on the status line for a few seconds, then the count again.
    virtual void TransientStatus(const std::string& text) {}
    virtual void TrayChanged(bool anyConnections, const std::string& tip) {}
    virtual void ActionsChanged() {}
    virtual void OpenWindow() {}
    virtual void ExitRequested() {}
};

struct FormServices {
    TcpTable& table;
    Resolver& resolver;
    Clock& clock;
    int watchIntervalMs = WATCH_INTERVAL;
};

struct CloseOutcome {
    int attempted = 0;
    int refused = 0;
    int lastError = 0;  // the system's code of the last refusal
};

class TQuilvaneForm : public ConnectionView {
public:
    using ServerFactory = std::function<TThread*(TQuilvaneForm&)>;

    TQuilvaneForm(const Settings& settings, const FormServices& services);
    ~TQuilvaneForm() override;

    void SetFrontEnd(FormFrontEnd* f) { FFrontEnd = f; }
    // The query server made by each Start; none until set.
    void SetServerFactory(ServerFactory f) { FMakeServer = std::move(f); }

    // Desktop mode (true) starts monitoring; service mode (false) hides
    // Start, Stop and Exit and waits for the service's requests.
    void SetAppMode(bool appMode);
    bool AppMode() const { return FAppMode; }

    // The end of the form: stops monitoring in desktop mode.
    void Shutdown();

    TAction actOpen, actStart, actStop, actCloseConnection, actExit;
    bool SeparatorsVisible() const { return FAppMode; }

    ConnectionList lvConnections;
    const Settings& GetSettings() const { return FSettings; }
    TcpTable& Table() const { return FServices.table; }
    Monitoring& GetMonitoring() { return *FMonitoring; }

    std::string StatusText() const;
    std::string TrayTip() const;
    bool AnyConnections() const { return lvConnections.Count() > 0; }
    void UpdateStatus();
    void UpdateTrayIcon();

    // Enabled exactly while rows are selected.
    void actCloseConnectionUpdate();
    // Drops the selected rows' connections, bottom row first; rows stay.
    CloseOutcome CloseSelected();
    static std::string RefusalText(const CloseOutcome& o);

    // ConnectionView, main thread (tracker hand-overs and Stop).
    void ConnectionAdded(TConnectionInfo* c) override;
    void ConnectionRemoved(TConnectionInfo* c) override;
    void ConnectionsCleared() override;

private:
    void actStartExecute();
    void actStopExecute();
    void SyncActionFlags();

    const Settings& FSettings;
    FormServices FServices;
    ConnectionLog FLog;
    std::unique_ptr<Monitoring> FMonitoring;
    ServerFactory FMakeServer;
    FormFrontEnd* FFrontEnd = nullptr;
    bool FAppMode = true;
};

}  // namespace qv
