/*
 * Connects the widget-free form to monitoring: Monitoring reports records through the
 * ConnectionView overrides, which keep lvConnections and the status and tray texts in step, while
 * the actions start and stop monitoring and drop selected connections through the TCP table. Start
 * and Stop re-derive the two actions' enabled flags from Monitoring::Running. Changes reach a
 * front-end only when one is set.
 */
#include "ui/QuilvaneForm.h"

#include <cstdio>

#include "platform/ErrorText.h"
#include "platform/TcpTable.h"
#include "resources/StringTable.h"

namespace qv {
namespace {

std::string FormatCount(int id, size_t n) {
    char buf[128];
    // The string for id serves as the format and gets the count as its one int argument; snprintf
    // cuts any text past 127 characters.
    std::snprintf(buf, sizeof buf, LoadStr(id), int(n));
    return buf;
}

}  // namespace

TQuilvaneForm::TQuilvaneForm(const Settings& settings, const FormServices& services)
    : FSettings(settings), FServices(services), FLog(settings) {
    FMonitoring = std::make_unique<Monitoring>(
        TrackerEnv{FSettings, FServices.table, FServices.resolver, FServices.clock, FLog, *this},
        [this]() -> TThread* { return FMakeServer ? FMakeServer(*this) : nullptr; }, FServices.watchIntervalMs);

    actOpen = {"&Open", true, true, [this] {
                   if (FFrontEnd) FFrontEnd->OpenWindow();
               }};
    actStart = {"&Start", true, true, [this] { actStartExecute(); }};
    actStop = {"S&top", true, true, [this] { actStopExecute(); }};
    actCloseConnection = {"&Close Connection(s)", true, true, [this] {
                              CloseOutcome o = CloseSelected();
                              // The note appears only when at least one close was refused; other
                              // failures show nothing.
                              if (o.refused && FFrontEnd) FFrontEnd->TransientStatus(RefusalText(o));
                          }};
    actExit = {"E&xit", true, true, [this] {
                   if (FFrontEnd) FFrontEnd->ExitRequested();
               }};
}

TQuilvaneForm::~TQuilvaneForm() {
    // Rows must go before their records; Stop does both in one step.
    FMonitoring->Stop();
}

void TQuilvaneForm::SetAppMode(bool appMode) {
    FAppMode = appMode;
    if (appMode) {
        // Goes through the action, so a disabled Start does nothing.
        actStart.Execute();
    } else {
        actStart.Visible = actStop.Visible = actExit.Visible = false;
    }
    if (FFrontEnd) FFrontEnd->ActionsChanged();
}

void TQuilvaneForm::Shutdown() {
    if (FAppMode) actStop.Execute();
}

void TQuilvaneForm::actStartExecute() {
    FMonitoring->Start();
    SyncActionFlags();
}

void TQuilvaneForm::actStopExecute() {
    FMonitoring->Stop();
    SyncActionFlags();
    // The tray follows too, so it never shows connections that are gone.
    UpdateTrayIcon();
}

void TQuilvaneForm::SyncActionFlags() {
    actStart.Enabled = !FMonitoring->Running();
    // Start and Stop are always enabled opposite to each other.
    actStop.Enabled = !actStart.Enabled;
    if (FFrontEnd) FFrontEnd->ActionsChanged();
}

std::string TQuilvaneForm::StatusText() const { return FormatCount(SCurrentConnections, lvConnections.Count()); }

std::string TQuilvaneForm::TrayTip() const { return FormatCount(STrayTip, lvConnections.Count()); }

void TQuilvaneForm::UpdateStatus() {
    if (FFrontEnd) FFrontEnd->StatusTextChanged(StatusText());
}

void TQuilvaneForm::UpdateTrayIcon() {
    if (FFrontEnd) FFrontEnd->TrayChanged(AnyConnections(), TrayTip());
}

void TQuilvaneForm::actCloseConnectionUpdate() { actCloseConnection.Enabled = lvConnections.SelectedCount() > 0; }

CloseOutcome TQuilvaneForm::CloseSelected() {
    CloseOutcome o;
    for (TConnectionInfo* c : lvConnections.SelectedBottomUp()) {
        ++o.attempted;
        const int rc = FServices.table.Drop(DropRowFor(*c));
        // Only permission errors count as refusals; any other nonzero result counts as attempted
        // alone, and lastError keeps the code of the last refusal.
        if (rc != 0 && IsPermissionError(rc)) {
            ++o.refused;
            o.lastError = rc;
        }
    }
    return o;
}

std::string TQuilvaneForm::RefusalText(const CloseOutcome& o) {
    // For 1 refused of 3 attempted this gives "1 of 3 closes refused: " followed by the system's
    // text for lastError.
    std::string text = std::to_string(o.refused) + " of " + std::to_string(o.attempted) +
                       (o.attempted == 1 ? " close" : " closes") + " refused: " + SystemErrorText(o.lastError);
#ifndef _WIN32
    text += " (needs CAP_NET_ADMIN)";
#endif
    return text;
}

void TQuilvaneForm::ConnectionAdded(TConnectionInfo* c) {
    lvConnections.Add(c);
    UpdateTrayIcon();
    UpdateStatus();
}

void TQuilvaneForm::ConnectionRemoved(TConnectionInfo* c) {
    lvConnections.Remove(c);
    UpdateTrayIcon();
    UpdateStatus();
}

void TQuilvaneForm::ConnectionsCleared() {
    lvConnections.Clear();
    // Unlike add and remove, the tray is not updated here; actStopExecute updates it after Stop.
    UpdateStatus();
}

}  // namespace qv
