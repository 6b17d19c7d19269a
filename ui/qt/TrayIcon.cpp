/*
 * Puts the form on a QSystemTrayIcon: a context menu of Open, Start, Stop and Exit mirrors the
 * form's actions, and the icon and tooltip follow whether any connection exists. After Add, a
 * timer polls for a tray host and, when one appears, shows the icon again so the new host learns
 * of it. CheckHost acts only between Add and Remove.
 */
#include "ui/qt/TrayIcon.h"

#include <QAction>
#include <QMenu>

#include "ui/QuilvaneForm.h"
#include "ui/qt/Pictures.h"

namespace qv {
namespace {

// Default polling interval; SetHostProbe can replace it.
constexpr int kHostCheckMs = 2000;

// Caption, enabled state and visibility are copied again on every sync, so a menu never shows
// stale states.
void Follow(QAction* item, const TAction& action) {
    item->setText(QString::fromStdString(action.Caption));
    item->setEnabled(action.Enabled);
    item->setVisible(action.Visible);
}

}  // namespace

TrayIcon::TrayIcon(TQuilvaneForm& form, const Pictures& pictures, QObject* parent)
    : QObject(parent), FForm(form), FPictures(pictures), FMenu(std::make_unique<QMenu>()) {
    // Separators are kept even when adjacent; their visibility comes only from SeparatorsVisible.
    FMenu->setSeparatorsCollapsible(false);
    piOpen = FMenu->addAction(QString());
    N1 = FMenu->addSeparator();
    piStart = FMenu->addAction(QString());
    piStop = FMenu->addAction(QString());
    N2 = FMenu->addSeparator();
    piExit = FMenu->addAction(QString());
    QFont bold = piOpen->font();
    bold.setBold(true);
    piOpen->setFont(bold);
    // Open is the bold default item.
    FMenu->setDefaultAction(piOpen);

    // Each item runs its action; the action's guard decides.
    connect(piOpen, &QAction::triggered, this, [this] { FForm.actOpen.Execute(); });
    connect(piStart, &QAction::triggered, this, [this] { FForm.actStart.Execute(); });
    connect(piStop, &QAction::triggered, this, [this] { FForm.actStop.Execute(); });
    connect(piExit, &QAction::triggered, this, [this] { FForm.actExit.Execute(); });
    // The menu is resynced each time it opens.
    connect(FMenu.get(), &QMenu::aboutToShow, this, &TrayIcon::SyncMenu);
    connect(&FIcon, &QSystemTrayIcon::activated, this, &TrayIcon::Activated);
    FIcon.setContextMenu(FMenu.get());

    FAny = FForm.AnyConnections();
    FIcon.setIcon(FPictures.Tray(FAny));
    FIcon.setToolTip(QString::fromStdString(FForm.TrayTip()));
    SyncMenu();

    // Default probe; SetHostProbe can replace it, as with the interval.
    FHostProbe = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
    FHostTimer.setInterval(kHostCheckMs);
    connect(&FHostTimer, &QTimer::timeout, this, &TrayIcon::CheckHost);
}

TrayIcon::~TrayIcon() {
    // The menu is detached before FMenu destroys it.
    FIcon.setContextMenu(nullptr);
    FIcon.hide();
}

void TrayIcon::SyncMenu() {
    Follow(piOpen, FForm.actOpen);
    Follow(piStart, FForm.actStart);
    Follow(piStop, FForm.actStop);
    Follow(piExit, FForm.actExit);
    N1->setVisible(FForm.SeparatorsVisible());
    N2->setVisible(FForm.SeparatorsVisible());
}

void TrayIcon::Add() {
    FAdded = true;
    // A host already present at Add is recorded, so it is not taken for a newly appeared one.
    FHostSeen = FHostProbe();
    FIcon.show();
    FHostTimer.start();
}

void TrayIcon::Update(bool anyConnections, const QString& tip) {
    FAny = anyConnections;
    FIcon.setIcon(FPictures.Tray(anyConnections));
    FIcon.setToolTip(tip);
}

void TrayIcon::Remove() {
    FAdded = false;
    FHostTimer.stop();
    FIcon.hide();
}

void TrayIcon::SetHostProbe(std::function<bool()> probe, int intervalMs) {
    FHostProbe = std::move(probe);
    // The new probe sets its own starting state.
    FHostSeen = FHostProbe();
    FHostTimer.setInterval(intervalMs);
}

void TrayIcon::CheckHost() {
    const bool present = FHostProbe();
    // Acts only on absent-to-present while added: probes false, false, true give one re-show,
    // counted in FShownAgain.
    if (present && !FHostSeen && FAdded) {
        // A tray host that appeared knows nothing of us yet.
        FIcon.hide();
        FIcon.setIcon(FPictures.Tray(FForm.AnyConnections()));
        FIcon.setToolTip(QString::fromStdString(FForm.TrayTip()));
        FIcon.show();
        ++FShownAgain;
    }
    // Updated on every tick, so a host that leaves and returns triggers again.
    FHostSeen = present;
}

void TrayIcon::Activated(QSystemTrayIcon::ActivationReason reason) {
    // Only the double click does something; the menu comes up on its own.
    if (reason == QSystemTrayIcon::DoubleClick) FForm.actOpen.Execute();
}

}  // namespace qv
