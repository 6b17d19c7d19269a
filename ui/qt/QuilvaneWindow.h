// The connection list window and, with it, the tray icon: the Qt rendering
// of TQuilvaneForm. Hidden at start; its close box only hides it.
#pragma once

#include <QMainWindow>
#include <QTreeView>
#include <memory>
#include <string>

#include "ui/QuilvaneForm.h"
#include "ui/WindowPosition.h"
#include "ui/qt/Pictures.h"

class QAction;
class QLabel;
class QMenu;

namespace qv {

class ConnectionTableModel;
class TrayIcon;

// The list view: passes key presses to the list's key handler first, then
// to its own key handling.
class ConnectionTreeView : public QTreeView {
    Q_OBJECT
public:
    ConnectionTreeView(ConnectionList& list, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    ConnectionList& FList;
};

class QuilvaneWindow : public QMainWindow, public FormFrontEnd {
    Q_OBJECT
public:
    // Becomes the form's front-end and restores the saved bounds.
    explicit QuilvaneWindow(TQuilvaneForm& form, QWidget* parent = nullptr);
    ~QuilvaneWindow() override;

    // Shows the tray icon (once the run mode is set).
    void AddTrayIcon();
    // The outer bounds to save: the restored or designed ones until the
    // window was first shown, then the window's own.
    WindowRect Bounds() const;
    void SavePosition() const;

    // How long a note stays on the status line.
    void SetTransientStatusMs(int ms) { FTransientMs = ms; }

    TQuilvaneForm& Form() const { return FForm; }
    ConnectionTreeView* lvConnections() const { return FView; }
    ConnectionTableModel* Model() const { return FModel; }
    QAction* piCloseConnection() const { return FCloseAction; }
    QMenu* PopupMenu2() const { return FListMenu; }
    QLabel* StatusLabel() const { return FStatusLabel; }
    TrayIcon& Tray() const { return *FTray; }
    const Pictures& Images() const { return FPictures; }

    // FormFrontEnd
    void StatusTextChanged(const std::string& text) override;
    void TransientStatus(const std::string& text) override;
    void TrayChanged(bool anyConnections, const std::string& tip) override;
    void ActionsChanged() override;
    void OpenWindow() override;
    void ExitRequested() override;

signals:
    // Exit was chosen: whoever runs the event loop ends it.
    void ExitWanted();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void ApplyBounds(const WindowRect& r);
    void FitFrame();
    void ApplySelectionToView();
    void ApplyFocusToView();
    void TakeSelectionFromView();
    void TakeFocusFromView(const QModelIndex& current);
    void UpdateCloseAction();

    TQuilvaneForm& FForm;
    Pictures FPictures;
    ConnectionTreeView* FView = nullptr;
    ConnectionTableModel* FModel = nullptr;
    QAction* FCloseAction = nullptr;
    QMenu* FListMenu = nullptr;
    QLabel* FStatusLabel = nullptr;
    std::unique_ptr<TrayIcon> FTray;
    WindowRect FWanted;
    bool FEverShown = false;
    bool FFrameFitted = false;
    bool FApplying = false;
    int FTransientMs = 5000;
};

}  // namespace qv
