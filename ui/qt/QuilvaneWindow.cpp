/*
 * Builds the Qt window for TQuilvaneForm: a tree view over ConnectionTableModel, a status label,
 * the close-connection action with its popup menu and the tray icon, and then registers itself as
 * the form's front end. Selection and focus travel both ways: the model's signals push the list's
 * state into the view (Apply...), and the view's selection model pushes the user's changes back
 * (Take...), with FApplying and the model's Changing flag breaking the echo. Bounds are stored as
 * outer bounds; they are first applied as inner geometry and corrected by FitFrame once the frame
 * is known.
 */
#include "ui/qt/QuilvaneWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QStatusBar>
#include <QTimer>

#include "resources/StringTable.h"
#include "ui/qt/ConnectionTableModel.h"
#include "ui/qt/TrayIcon.h"

namespace qv {

ConnectionTreeView::ConnectionTreeView(ConnectionList& list, QWidget* parent) : QTreeView(parent), FList(list) {}

void ConnectionTreeView::keyPressEvent(QKeyEvent* event) {
    const Qt::KeyboardModifiers m = event->modifiers();
    // The list sees every key first, with its modifiers reduced to three flags.
    FList.KeyDown(event->key(), m.testFlag(Qt::ControlModifier), m.testFlag(Qt::ShiftModifier),
                  m.testFlag(Qt::AltModifier));
    // Never consumed: the view's own key handling follows.
    QTreeView::keyPressEvent(event);
}

QuilvaneWindow::QuilvaneWindow(TQuilvaneForm& form, QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint),
      FForm(form) {
    setObjectName(QStringLiteral("QuilvaneForm"));
    // FPictures is a member already built by now; the destructor deletes the model explicitly, so
    // it never outlives the pictures.
    FModel = new ConnectionTableModel(FForm.lvConnections, FPictures, this);

    FView = new ConnectionTreeView(FForm.lvConnections, this);
    FView->setObjectName(QStringLiteral("lvConnections"));
    FView->setModel(FModel);
    FView->setRootIsDecorated(false);
    FView->setItemsExpandable(false);
    FView->setUniformRowHeights(true);
    FView->setAllColumnsShowFocus(true);
    FView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FView->setSelectionBehavior(QAbstractItemView::SelectRows);
    FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FView->setSortingEnabled(false);  // the list sorts, not the view
    FView->setIconSize(QSize(16, 16));
    QHeaderView* header = FView->header();
    header->setSortIndicatorShown(false);
    header->setSectionsClickable(true);
    header->setSectionsMovable(false);
    header->setStretchLastSection(false);
    // Every column starts at the same width, taken from the list.
    for (int c = 0; c < ColumnCount; ++c) header->resizeSection(c, ConnectionList::kColumnWidth);
    setCentralWidget(FView);

    FStatusLabel = new QLabel(this);
    statusBar()->addWidget(FStatusLabel, 1);
    FStatusLabel->setText(QString::fromStdString(FForm.StatusText()));

    FCloseAction = new QAction(QString::fromStdString(FForm.actCloseConnection.Caption), this);
    FCloseAction->setObjectName(QStringLiteral("piCloseConnection"));
    FCloseAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    FCloseAction->setShortcutContext(Qt::WindowShortcut);
    // Added to the window as well as the menu, so the shortcut works without the menu being open.
    addAction(FCloseAction);  // Ctrl+K while the window is active
    FListMenu = new QMenu(this);
    FListMenu->setObjectName(QStringLiteral("PopupMenu2"));
    FListMenu->addAction(FCloseAction);
    connect(FCloseAction, &QAction::triggered, this, [this] {
        // The form recomputes Enabled first, so Execute sees a state that matches the current
        // selection even when the shortcut fired without the menu.
        UpdateCloseAction();
        FForm.actCloseConnection.Execute();
    });
    connect(FListMenu, &QMenu::aboutToShow, this, &QuilvaneWindow::UpdateCloseAction);
    FView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FView, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { FListMenu->popup(FView->viewport()->mapToGlobal(at)); });

    // A header click goes to the list, which does the sorting.
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) { FForm.lvConnections.ColumnClick(column); });
    connect(FView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &QuilvaneWindow::TakeSelectionFromView);
    connect(FView->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) { TakeFocusFromView(current); });
    connect(FModel, &ConnectionTableModel::ListSelectionChanged, this, &QuilvaneWindow::ApplySelectionToView);
    connect(FModel, &ConnectionTableModel::ListFocusChanged, this, &QuilvaneWindow::ApplyFocusToView);
    connect(FModel, &ConnectionTableModel::RowsChanged, this, [this] {
        // After rows change, the view's selection and current index may point at other rows, so
        // both are rebuilt from the list.
        ApplySelectionToView();
        ApplyFocusToView();
    });

    FTray = std::make_unique<TrayIcon>(FForm, FPictures);
    QApplication::setWindowIcon(FPictures.Tray(FForm.AnyConnections()));

    // A stored size is applied as it stands, however small.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setWindowTitle(QString::fromUtf8(LoadStr(SDisplayName)));
    // FWanted is kept for FitFrame and for Bounds until the window is first shown.
    FWanted = RestoreWindowRect();
    ApplyBounds(FWanted);

    // First sync once model and view are connected; SetFrontEnd comes last so form callbacks only
    // reach a fully built window.
    ApplySelectionToView();
    ApplyFocusToView();
    FForm.SetFrontEnd(this);
}

QuilvaneWindow::~QuilvaneWindow() {
    // Detached first so no form callback reaches a window being torn down.
    FForm.SetFrontEnd(nullptr);
    FTray.reset();
    // The model stops listening before the list outlives it.
    delete FView;
    delete FModel;
}

void QuilvaneWindow::AddTrayIcon() {
    // Synced before showing so the first menu matches the form's actions.
    FTray->SyncMenu();
    FTray->Add();
}

void QuilvaneWindow::ApplyBounds(const WindowRect& r) {
    // Until the frame is known the bounds stand for the inside; FitFrame
    // takes the frame off once the window is up.
    setGeometry(r.Left, r.Top, r.Width(), r.Height());
}

void QuilvaneWindow::FitFrame() {
    if (FFrameFitted || !isVisible()) return;
    const QRect outer = frameGeometry(), inner = geometry();
    if (outer == inner) return;  // no frame (yet)
    // Set before setGeometry so the Resize it causes does not schedule another fit.
    FFrameFitted = true;
    // The stored bounds are the outer ones: the inside is what the frame leaves.
    const int left = inner.x() - outer.x(), top = inner.y() - outer.y();
    // Example: outer 100,80 800x600 and inner at 104,110 with size 792x566 give left 4, top 30,
    // right 4, bottom 4; a stored 100,80 to 900,680 becomes setGeometry(104,110,792,566).
    const int right = outer.right() - inner.right(), bottom = outer.bottom() - inner.bottom();
    setGeometry(FWanted.Left + left, FWanted.Top + top, FWanted.Width() - left - right,
                FWanted.Height() - top - bottom);
}

bool QuilvaneWindow::event(QEvent* e) {
    // Qt handles the event first; the fit is only scheduled afterwards.
    const bool r = QMainWindow::event(e);
    switch (e->type()) {
        case QEvent::Show:
            FEverShown = true;
            [[fallthrough]];
        case QEvent::Move:
        case QEvent::Resize:
            // The frame is known only once the window is up; fit after the
            // events of showing it have settled.
            if (FEverShown && !FFrameFitted) QTimer::singleShot(0, this, &QuilvaneWindow::FitFrame);
            break;
        default: break;
    }
    return r;
}

WindowRect QuilvaneWindow::Bounds() const {
    // Before the first show the geometry still stands for the inside, so the stored outer bounds
    // are returned.
    if (!FEverShown) return FWanted;
    const QRect g = frameGeometry();
    // Right and bottom are x + width and y + height: 100,80 with 800x600 gives 900,680.
    return WindowRect{g.x(), g.y(), g.x() + g.width(), g.y() + g.height()};
}

void QuilvaneWindow::SavePosition() const { SaveWindowRect(Bounds()); }

void QuilvaneWindow::closeEvent(QCloseEvent* event) {
    // The close box only hides the window; the program goes on in the tray.
    event->ignore();
    hide();
}

void QuilvaneWindow::ApplySelectionToView() {
    // FApplying stops the selectionChanged this causes from coming back through
    // TakeSelectionFromView; while the model is changing nothing is applied, and RowsChanged
    // re-applies afterwards.
    if (FApplying || FModel->Changing()) return;
    const ConnectionList& list = FForm.lvConnections;
    QItemSelection wanted;
    for (size_t i = 0; i < list.Count(); ++i)
        if (list.Row(i).Selected) wanted.select(FModel->index(int(i), 0), FModel->index(int(i), ColumnCount - 1));
    FApplying = true;
    // ClearAndSelect replaces the whole selection, so rows the list no longer selects are dropped.
    FView->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    FApplying = false;
    UpdateCloseAction();
}

void QuilvaneWindow::ApplyFocusToView() {
    if (FApplying || FModel->Changing()) return;
    const int focus = FForm.lvConnections.FocusIndex();
    const QModelIndex want = focus >= 0 ? FModel->index(focus, 0) : QModelIndex();
    const QModelIndex current = FView->selectionModel()->currentIndex();
    // Nothing to do when both are empty or already on the same row; a list focus of -1 with no
    // current index returns here.
    if (current.isValid() == want.isValid() && (!want.isValid() || current.row() == want.row())) return;
    FApplying = true;
    // The focus mark never selects.
    FView->selectionModel()->setCurrentIndex(want, QItemSelectionModel::NoUpdate);
    FApplying = false;
}

void QuilvaneWindow::TakeSelectionFromView() {
    if (FApplying || FModel->Changing()) return;
    ConnectionList& list = FForm.lvConnections;
    QItemSelectionModel* sm = FView->selectionModel();
    FApplying = true;  // the list's echo needs no answer
    // Every row is written, not only changed ones, with FApplying set so the list's notifications
    // are not applied back.
    for (size_t i = 0; i < list.Count(); ++i) list.SetSelected(i, sm->isRowSelected(int(i), {}));
    FApplying = false;
    UpdateCloseAction();
}

void QuilvaneWindow::TakeFocusFromView(const QModelIndex& current) {
    if (FApplying || FModel->Changing()) return;
    FApplying = true;
    // No current index is passed as -1, the same value FocusIndex gives for no focus.
    FForm.lvConnections.SetFocusIndex(current.isValid() ? current.row() : -1);
    FApplying = false;
}

void QuilvaneWindow::UpdateCloseAction() {
    // The form recomputes the action's state; the menu item then copies Enabled.
    FForm.actCloseConnectionUpdate();
    FCloseAction->setEnabled(FForm.actCloseConnection.Enabled);
}

void QuilvaneWindow::StatusTextChanged(const std::string& text) { FStatusLabel->setText(QString::fromStdString(text)); }

void QuilvaneWindow::TransientStatus(const std::string& text) {
    // Shown over the count, which comes back when the note times out.
    statusBar()->showMessage(QString::fromStdString(text), FTransientMs);
}

void QuilvaneWindow::TrayChanged(bool anyConnections, const std::string& tip) {
    FTray->Update(anyConnections, QString::fromStdString(tip));
    // The application's icon, and so the title bar's, carries the same picture.
    QApplication::setWindowIcon(FPictures.Tray(anyConnections));
}

void QuilvaneWindow::ActionsChanged() { FTray->SyncMenu(); }

void QuilvaneWindow::OpenWindow() {
    // Raised and activated even when already visible, so the window comes to the front.
    if (!isVisible()) show();
    raise();
    activateWindow();
}

// The window does not end the loop itself; a connected receiver does.
void QuilvaneWindow::ExitRequested() { emit ExitWanted(); }

}  // namespace qv
