// The tray icon and its menu: the picture tells whether any client is
// connected, the tip gives their number, a double click opens the window.
// The menu's items take caption, enabled state and visibility from the
// form's actions.
#pragma once

#include <QObject>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>
#include <functional>
#include <memory>

class QAction;
class QMenu;

namespace qv {

class TQuilvaneForm;
struct Pictures;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    TrayIcon(TQuilvaneForm& form, const Pictures& pictures, QObject* parent = nullptr);
    ~TrayIcon() override;

    // Shows the icon with the form's current picture and count.
    void Add();
    // Takes the picture and tip of the current count.
    void Update(bool anyConnections, const QString& tip);
    // Brings the menu items in line with the actions.
    void SyncMenu();
    void Remove();

    // How the presence of a tray host is learnt, and how often it is asked.
    // When a host appears (after start, or again after it went away) the
    // icon is shown anew with the current picture and count.
    void SetHostProbe(std::function<bool()> probe, int intervalMs);
    int TimesShownAgain() const { return FShownAgain; }

    QSystemTrayIcon& Icon() { return FIcon; }
    QMenu& Menu() { return *FMenu; }
    bool ShowsConnections() const { return FAny; }
    QAction* piOpen = nullptr;
    QAction* N1 = nullptr;
    QAction* piStart = nullptr;
    QAction* piStop = nullptr;
    QAction* N2 = nullptr;
    QAction* piExit = nullptr;

private:
    void Activated(QSystemTrayIcon::ActivationReason reason);
    void CheckHost();

    TQuilvaneForm& FForm;
    const Pictures& FPictures;
    std::unique_ptr<QMenu> FMenu;
    QSystemTrayIcon FIcon;
    QTimer FHostTimer;
    std::function<bool()> FHostProbe;
    bool FHostSeen = false;
    bool FAdded = false;
    bool FAny = false;
    int FShownAgain = 0;
};

}  // namespace qv
