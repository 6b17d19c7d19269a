/*
 * Drives QuilvaneWindow, the Qt view over the form, with a scripted TCP table, a resolver with
 * preset names and a stepping clock. The form owns the connection list. The window shows that list
 * through a model on ConnectionTreeView, turns header clicks, row clicks and keys into form calls,
 * and mirrors the count in the status label and the tray icon. Tests hand records to the form
 * through ConnectionAdded and ConnectionRemoved, or let the tracker find them in the table. They
 * then read the model, the view's selection and the form's list side by side to check that they
 * agree. Pictures are compared by icon cache key.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "QtTestEnv.h"
#include "support/Fakes.h"
#include "support/SortingCases.h"
#include "ui/qt/ConnectionTableModel.h"
#include "ui/qt/MainThreadPump.h"
#include "ui/qt/QuilvaneWindow.h"
#include "ui/qt/TrayIcon.h"

using namespace qv;
using namespace qv::test;

namespace {

// Each test gets its own scratch config folder, so the stored window position starts absent.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        config = scratch.Path() + "/config";
        ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
        // The form is built only in Make, so a test can change the table, resolver and settings
        // first.
        settings.Port = Port(4100);
        settings.TimeOut = 20;
    }
    // The window is built over the form, so it is destroyed first.
    void TearDown() override {
        window.reset();
        form.reset();
    }

    void Make() {
        form = std::make_unique<TQuilvaneForm>(settings, FormServices{table, resolver, clock, 20});
        window = std::make_unique<QuilvaneWindow>(*form);
    }
    // Clicks and keys need a shown, active window; the test stops if the window never becomes
    // active.
    void ShowActive() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A row for a record the test owns, as the tracker would hand it over.
    TConnectionInfo* Add(uint32_t ip, const std::string& host, DateTime t = {2004, 3, 2, 9, 0, 0, 0}) {
        records.push_back(Record(records.size(), ip, host, t));
        form->ConnectionAdded(records.back().get());
        return records.back().get();
    }
    void AddSortingRows() {
        for (const SortingRow& r : SortingRows()) Add(r.ip, r.host, r.connected);
    }

    ConnectionTreeView* View() const { return window->lvConnections(); }
    QAbstractItemModel* Model() const { return View()->model(); }

    QStringList Column(int c) const {
        QStringList out;
        for (int r = 0; r < Model()->rowCount(); ++r) out << Model()->index(r, c).data().toString();
        return out;
    }
    // The rows are sorted, so the comparison doesn't depend on click order.
    QList<int> SelectedRows() const {
        QList<int> rows;
        for (const QModelIndex& i : View()->selectionModel()->selectedRows()) rows << i.row();
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // Gives the centre of a row's column 1 cell, a point inside that row.
    QPoint RowCentre(int row) const { return View()->visualRect(Model()->index(row, 1)).center(); }
    // Ctrl is the default, so later clicks add to the selection; pass NoModifier to start a fresh
    // one.
    void ClickRow(int row, Qt::KeyboardModifiers m = Qt::ControlModifier) {
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, m, RowCentre(row));
    }
    // Clicks the middle of a header section in viewport coordinates.
    void ClickHeader(int section) {
        QHeaderView* h = View()->header();
        QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2));
    }
    // Header icons compare by cache key; an empty QIcon's key means no mark.
    qint64 HeaderIcon(int section) const {
        return Model()->headerData(section, Qt::Horizontal, Qt::DecorationRole).value<QIcon>().cacheKey();
    }
    std::string FileBytes(const std::string& path) const {
        std::ifstream f(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }

    // The table, resolver and clock are declared before the form, so they outlive it.
    ScratchFolder scratch;
    std::string config;
    MainThreadPump pump;
    ScriptedTable table;
    FakeResolver resolver;
    SteppingClock clock;
    Settings settings;
    std::vector<std::unique_ptr<TConnectionInfo>> records;
    std::unique_ptr<TQuilvaneForm> form;
    std::unique_ptr<QuilvaneWindow> window;
};

TEST_F(WindowTest, StartsHiddenWithTheDesignedLayout) {
    Make();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Quilvane");
    EXPECT_EQ(window->frameGeometry(), QRect(192, 107, 447, 400));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    const QStringList captions{"IP Address", "Host Name", "Time Activity"};
    for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(Model()->headerData(c, Qt::Horizontal).toString(), captions[c]);
        EXPECT_EQ(View()->header()->sectionSize(c), 145);
        EXPECT_EQ(HeaderIcon(c), QIcon().cacheKey()) << "no mark before a column is chosen";
    }
    // The view's own sorting stays off; header clicks go to the form's list, whose order the model
    // shows.
    EXPECT_FALSE(View()->header()->isSortIndicatorShown());
    EXPECT_FALSE(View()->isSortingEnabled());
    EXPECT_EQ(View()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(View()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(window->StatusLabel()->text(), "0 current connections");
    // The close item starts disabled because nothing is selected.
    EXPECT_FALSE(window->piCloseConnection()->isEnabled());

    Add(Ip(10, 1, 2, 3), "WS12", {2004, 3, 2, 9, 15, 7, 0});
    EXPECT_EQ(Column(0), QStringList{"10.1.2.3"});
    EXPECT_EQ(Column(1), QStringList{"WS12"});
    EXPECT_EQ(Column(2), QStringList{"Tue Mar 02 09:15:07 2004"});
    const QModelIndex first = Model()->index(0, 0);
    // Each row carries the row picture in column 0.
    EXPECT_EQ(first.data(Qt::DecorationRole).value<QIcon>().cacheKey(), window->Images().Row.cacheKey());
    EXPECT_FALSE(Model()->flags(first).testFlag(Qt::ItemIsEditable));
    EXPECT_EQ(window->StatusLabel()->text(), "1 current connections");
}

TEST_F(WindowTest, RowsFollowATrackerRun) {
    resolver.names[Ip(10, 0, 0, 2)] = "db-client";
    table.Push({Est(Ip(10, 0, 0, 2), 5001), Est(Ip(10, 0, 0, 1), 5002)});
    Make();
    // App mode starts the tracker, which reads the pushed rows on its polls.
    form->SetAppMode(true);
    window->AddTrayIcon();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Model()->rowCount() == 2; }, 20000));
    EXPECT_EQ(Column(0), (QStringList{"10.0.0.2", "10.0.0.1"})) << "found order while no column is chosen";
    EXPECT_EQ(Column(1), (QStringList{"db-client", "(Unknown)"}));
    EXPECT_EQ(window->StatusLabel()->text(), "2 current connections");
    EXPECT_EQ(window->Tray().Icon().toolTip(), "Quilvane (2)");
    // While connections are present, both the tray and the application icon use the busy picture.
    EXPECT_EQ(window->Tray().Icon().icon().cacheKey(), window->Images().TrayBusy.cacheKey());
    EXPECT_EQ(QApplication::windowIcon().cacheKey(), window->Images().TrayBusy.cacheKey());

    table.Push({Est(Ip(10, 0, 0, 1), 5002)});
    ASSERT_TRUE(QTest::qWaitFor([&] { return Model()->rowCount() == 1; }, 20000));
    EXPECT_EQ(Column(0), QStringList{"10.0.0.1"});
    EXPECT_EQ(window->Tray().Icon().toolTip(), "Quilvane (1)");

    // Stop takes the rows, the count and the green picture with it.
    window->Tray().piStop->trigger();
    EXPECT_EQ(Model()->rowCount(), 0);
    EXPECT_EQ(window->StatusLabel()->text(), "0 current connections");
    EXPECT_EQ(window->Tray().Icon().toolTip(), "Quilvane (0)");
    EXPECT_EQ(window->Tray().Icon().icon().cacheKey(), window->Images().TrayIdle.cacheKey());
}

TEST_F(WindowTest, HeaderClicksSortTheRowsAndMarkTheColumn) {
    Make();
    AddSortingRows();
    ShowActive();
    // Maps an expected mark to the icon the header should show.
    const auto icon = [&](HeaderImage m) {
        return m == MarkAscending ? window->Images().MarkUp.cacheKey()
               : m == MarkDescending ? window->Images().MarkDown.cacheKey()
                                     : QIcon().cacheKey();
    };
    // Each step clicks one header, then checks the whole address column and the mark on every
    // column.
    for (const SortingStep& s : SortingSteps()) {
        ClickHeader(s.click);
        QStringList order;
        for (const std::string& ip : s.order) order << QString::fromStdString(ip);
        EXPECT_EQ(Column(0), order) << "after a click on column " << s.click;
        for (int c = 0; c < ColumnCount; ++c)
            EXPECT_EQ(HeaderIcon(c), icon(s.marks[c])) << "column " << c << " after " << s.click;
    }
    EXPECT_EQ(Column(2).back(), "Mon Mar 01 08:00:00 2004") << "the text itself is unchanged";

    // A row found now takes its sorted place.
    ClickHeader(ColIPAddress);
    Add(Ip(10, 0, 0, 3), "delta");
    EXPECT_EQ(Column(0), (QStringList{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.10"}));
    EXPECT_EQ(Column(1)[3], "delta");
}

TEST_F(WindowTest, SelectionAndFocusFollowTheirRowsThroughASort) {
    Make();
    AddSortingRows();
    ShowActive();
    ClickRow(0, Qt::NoModifier);  // 10.0.0.10
    ClickRow(2);                  // 10.0.0.2
    ASSERT_EQ(form->lvConnections.SelectedCount(), 2u);
    ClickHeader(ColIPAddress);
    EXPECT_EQ(SelectedRows(), (QList<int>{2, 3}));  // 10.0.0.2 and 10.0.0.10
    // The view and the form must agree on every row.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(form->lvConnections.Row(size_t(r)).Selected, SelectedRows().contains(r)) << "row " << r;
    EXPECT_EQ(View()->currentIndex().row(), form->lvConnections.FocusIndex());
    EXPECT_EQ(Column(0)[View()->currentIndex().row()], "10.0.0.2") << "the last clicked row keeps the focus mark";
}

TEST_F(WindowTest, FocusMarkGoesToTheTopRowWithoutSelecting) {
    Make();
    ShowActive();
    // The first row takes only the focus mark; with nothing selected, the close item stays off.
    Add(Ip(10, 0, 0, 5), "first");
    EXPECT_EQ(View()->currentIndex().row(), 0);
    EXPECT_TRUE(SelectedRows().isEmpty());
    EXPECT_FALSE(window->piCloseConnection()->isEnabled());

    Add(Ip(10, 0, 0, 6), "second");
    View()->setFocus();
    QTest::keyClick(View(), Qt::Key_Down, Qt::ControlModifier);  // moves the mark, selects nothing
    EXPECT_EQ(form->lvConnections.FocusIndex(), 1);
    EXPECT_TRUE(SelectedRows().isEmpty());

    // With the marked row gone, the next row found puts it on the top row.
    form->ConnectionRemoved(records[1].get());
    // Removing the record of the marked row clears both the form's focus mark and the view's
    // current index.
    EXPECT_EQ(form->lvConnections.FocusIndex(), -1);
    EXPECT_FALSE(View()->currentIndex().isValid());
    Add(Ip(10, 0, 0, 7), "third");
    EXPECT_EQ(form->lvConnections.FocusIndex(), 0);
    EXPECT_EQ(View()->currentIndex().row(), 0);
    EXPECT_TRUE(SelectedRows().isEmpty());
}

TEST_F(WindowTest, CtrlAloneSelectsAll) {
    Make();
    AddSortingRows();
    ShowActive();
    struct Case {
        const char* keys;
        Qt::KeyboardModifiers mods;
        bool selectsAll;
    } cases[] = {
        {"Ctrl+A", Qt::ControlModifier, true},
        {"Ctrl+Shift+A", Qt::ControlModifier | Qt::ShiftModifier, false},
        {"Alt+A", Qt::AltModifier, false},
        {"Ctrl+Alt+A", Qt::ControlModifier | Qt::AltModifier, false},
    };
    for (const Case& c : cases) {
        View()->clearSelection();
        View()->setFocus();
        // Each case starts from no selection with the focus on the view; the close item follows
        // the selection count.
        QTest::keyClick(View(), Qt::Key_A, c.mods);
        EXPECT_EQ(SelectedRows().size(), c.selectsAll ? 4 : 0) << c.keys;
        EXPECT_EQ(form->lvConnections.SelectedCount(), c.selectsAll ? 4u : 0u) << c.keys;
        EXPECT_EQ(window->piCloseConnection()->isEnabled(), c.selectsAll) << c.keys;
    }
}

TEST_F(WindowTest, CtrlKClosesTheSelectedConnectionsFromTheBottomUp) {
    Make();
    AddSortingRows();  // 10.0.0.10, 9.0.0.1, 10.0.0.2, 10.0.0.1
    ShowActive();

    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_TRUE(table.Dropped().empty()) << "nothing selected: Ctrl+K does nothing";

    ClickRow(0, Qt::NoModifier);
    ClickRow(1);
    ClickRow(3);
    ASSERT_EQ(SelectedRows(), (QList<int>{0, 1, 3}));
    EXPECT_TRUE(window->piCloseConnection()->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(table.DroppedRemotes(), (std::vector<uint32_t>{Ip(10, 0, 0, 1), Ip(9, 0, 0, 1), Ip(10, 0, 0, 10)}));
    // Each dropped row is sent with its state set to delete the TCB.
    for (const MIB_TCPROW& r : table.Dropped()) EXPECT_EQ(r.dwState, MIB_TCP_STATE_DELETE_TCB);
    EXPECT_EQ(Model()->rowCount(), 4) << "rows stay until the tracker finds them gone";

    // The context menu's item does the same.
    ASSERT_EQ(window->PopupMenu2()->actions().size(), 1);
    EXPECT_EQ(window->PopupMenu2()->actions()[0]->text(), "&Close Connection(s)");
    EXPECT_EQ(window->PopupMenu2()->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
    window->PopupMenu2()->actions()[0]->trigger();
    // The rows are still there and still selected, so the menu item drops the same three again,
    // six in all.
    EXPECT_EQ(table.Dropped().size(), 6u);
}

TEST_F(WindowTest, RefusedClosesAreReportedForAWhileThenTheCountReturns) {
    // Every drop fails with EPERM, so both closes are refused.
    table.dropResult = EPERM;
    Make();
    // Shortens how long the note stays, so the test can wait it out.
    window->SetTransientStatusMs(300);
    AddSortingRows();
    ShowActive();
    ClickRow(0, Qt::NoModifier);
    ClickRow(2);
    window->piCloseConnection()->trigger();

    // Two attempted, two refused, with EPERM; RefusalText builds the expected note from these
    // values.
    CloseOutcome expected{2, 2, EPERM};
    const QString note = window->statusBar()->currentMessage();
    EXPECT_EQ(note.toStdString(), TQuilvaneForm::RefusalText(expected));
    EXPECT_TRUE(note.startsWith("2 of 2 closes refused")) << note.toStdString();
    // The count label is hidden while the note shows.
    EXPECT_FALSE(window->StatusLabel()->isVisible());

    Add(Ip(10, 9, 9, 9), "late");  // the count moves on underneath
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->statusBar()->currentMessage().isEmpty(); }, 10000));
    EXPECT_TRUE(window->StatusLabel()->isVisible());
    // The label returns with the count of five, including the row added in the meantime.
    EXPECT_EQ(window->StatusLabel()->text(), "5 current connections");
}

TEST_F(WindowTest, CloseBoxOnlyHidesAndKeepsRowsSelectionAndSort) {
    Make();
    AddSortingRows();
    ShowActive();
    ClickHeader(ColIPAddress);
    ClickRow(1, Qt::NoModifier);
    // The close box hides without destroying anything, so Open shows the same rows, selection and
    // ascending mark.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(Model()->rowCount(), 4);

    form->actOpen.Execute();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(Column(0), (QStringList{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}));
    EXPECT_EQ(SelectedRows(), QList<int>{1});
    EXPECT_EQ(HeaderIcon(ColIPAddress), window->Images().MarkUp.cacheKey());
}

TEST_F(WindowTest, PositionIsRestoredAsStoredAndSavedAtTheEnd) {
    const std::string file = PositionFileUnder(config);
    {
        Make();  // nothing stored: the designed bounds, also written back unshown
        window->SavePosition();
        EXPECT_EQ(FileBytes(file), EncodeWindowRect(kDesignedWindowRect));
        // Destroys the window and the form so the next Make starts fresh; the fixture's TearDown
        // later resets null pointers, which does nothing.
        TearDown();
    }
    const WindowRect offScreen{5000, 40, 5400, 340};  // applied although no screen shows it
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file, std::ios::binary) << EncodeWindowRect(offScreen);
    Make();
    // Stored values are left, top, right and bottom: 5400 minus 5000 gives width 400, and 340
    // minus 40 gives height 300.
    EXPECT_EQ(window->frameGeometry(), QRect(5000, 40, 400, 300));
    window->SavePosition();
    EXPECT_EQ(FileBytes(file), EncodeWindowRect(offScreen)) << "never shown: written as restored";

    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry() == QRect(5000, 40, 400, 300); }, 5000))
        << "the outer size, frame included";
    window->move(250, 120);  // places the frame
    window->resize(500, 260);
    window->hide();
    window->SavePosition();
    const QRect outer = window->frameGeometry();
    EXPECT_EQ(outer.topLeft(), QPoint(250, 120));
    // The stored right and bottom are the left and top plus the outer size, frame included.
    EXPECT_EQ(FileBytes(file), EncodeWindowRect({250, 120, 250 + outer.width(), 120 + outer.height()}));
}

TEST_F(WindowTest, TrayPictureAndTipFollowTheCountAndDoubleClickOpens) {
    Make();
    TrayIcon& tray = window->Tray();
    EXPECT_EQ(tray.Icon().toolTip(), "Quilvane (0)");
    EXPECT_EQ(tray.Icon().icon().cacheKey(), window->Images().TrayIdle.cacheKey());
    // One row switches the tray to the busy picture and a count of 1; removing it switches back.
    TConnectionInfo* c = Add(Ip(10, 0, 0, 1), "a");
    EXPECT_EQ(tray.Icon().toolTip(), "Quilvane (1)");
    EXPECT_EQ(tray.Icon().icon().cacheKey(), window->Images().TrayBusy.cacheKey());
    form->ConnectionRemoved(c);
    EXPECT_EQ(tray.Icon().toolTip(), "Quilvane (0)");
    EXPECT_EQ(tray.Icon().icon().cacheKey(), window->Images().TrayIdle.cacheKey());

    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::Context, QSystemTrayIcon::MiddleClick})
        emit tray.Icon().activated(reason);
    EXPECT_FALSE(window->isVisible()) << "only a double click opens";
    emit tray.Icon().activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(WindowTest, TrayMenuFollowsTheActionsAndTheRunMode) {
    Make();
    form->SetAppMode(true);
    window->AddTrayIcon();
    TrayIcon& tray = window->Tray();
    const QList<QAction*> items = tray.Menu().actions();
    ASSERT_EQ(items.size(), 6);
    const QStringList texts{"&Open", "", "&Start", "S&top", "", "E&xit"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(items[i]->text(), texts[i]) << i;
        EXPECT_TRUE(items[i]->isVisible()) << i;
        EXPECT_EQ(items[i]->isSeparator(), texts[i].isEmpty()) << i;
    }
    // Open is the default item of the tray menu and is drawn bold.
    EXPECT_EQ(tray.Menu().defaultAction(), tray.piOpen);
    EXPECT_TRUE(tray.piOpen->font().bold());
    EXPECT_FALSE(tray.piStart->isEnabled()) << "monitoring runs";
    EXPECT_TRUE(tray.piStop->isEnabled());

    tray.piStop->trigger();
    EXPECT_TRUE(tray.piStart->isEnabled());
    EXPECT_FALSE(tray.piStop->isEnabled());
    tray.piStart->trigger();
    EXPECT_FALSE(tray.piStart->isEnabled());

    // Exit only emits ExitWanted; the spy counts one emission.
    QSignalSpy exit(window.get(), &QuilvaneWindow::ExitWanted);
    tray.piExit->trigger();
    EXPECT_EQ(exit.count(), 1);
    // Rebuilds the window and the form to check service mode, where the menu shows only Open.
    TearDown();

    Make();
    form->SetAppMode(false);
    window->AddTrayIcon();
    QStringList shown;
    for (QAction* a : window->Tray().Menu().actions())
        if (a->isVisible()) shown << a->text();
    EXPECT_EQ(shown, QStringList{"&Open"});
}

TEST_F(WindowTest, TrayIconIsShownAgainWhenATrayHostAppears) {
    Make();
    bool host = false;
    TrayIcon& tray = window->Tray();
    // The probe tells the tray whether a host is present; the test expects a re-show each time the
    // host goes from absent to present.
    tray.SetHostProbe([&] { return host; }, 10);
    window->AddTrayIcon();
    Add(Ip(10, 0, 0, 1), "a");
    QTest::qWait(50);
    // There is no host yet, so nothing has been shown again.
    EXPECT_EQ(tray.TimesShownAgain(), 0);

    host = true;
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.TimesShownAgain() == 1; }, 5000));
    // The re-shown icon carries the current tip and the busy picture.
    EXPECT_EQ(tray.Icon().toolTip(), "Quilvane (1)");
    EXPECT_EQ(tray.Icon().icon().cacheKey(), window->Images().TrayBusy.cacheKey());
    QTest::qWait(50);
    EXPECT_EQ(tray.TimesShownAgain(), 1) << "not again while the host stays";

    host = false;  // the host restarts
    QTest::qWait(50);
    host = true;
    // A host that leaves and returns counts as a second appearance.
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.TimesShownAgain() == 2; }, 5000));
}

// Share of visible pixels in the upper half of an image.
double UpperInk(const QImage& img) {
    // Alpha is weighted, so half-transparent pixels count half; rows above height/2 form the upper
    // half, for example rows 0 to 7 at height 16.
    double upper = 0, all = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const double a = qAlpha(img.pixel(x, y));
            all += a;
            if (y < img.height() / 2) upper += a;
        }
    // A fully transparent image gives 0 instead of dividing by zero.
    return all ? upper / all : 0;
}

TEST(Pictures, CylinderColoursAndMarkDirections) {
    for (int size : {16, 32, 48}) {
        // The sample point scales with size after integer division: (6, 8) at 16, (12, 17) at 32
        // and (18, 25) at 48.
        const QColor idle = DrawTrayImage(false, size).pixelColor(size * 12 / 32, size * 17 / 32);
        const QColor busy = DrawTrayImage(true, size).pixelColor(size * 12 / 32, size * 17 / 32);
        EXPECT_GT(idle.red(), 150) << size;
        EXPECT_GT(idle.green(), 120) << size;
        // Idle is yellow: strong red and green, little blue.
        EXPECT_LT(idle.blue(), idle.green() / 2) << "yellow at " << size;
        // Busy is green: green well above both red and blue.
        EXPECT_GT(busy.green(), busy.red() + 40) << "green at " << size;
        EXPECT_GT(busy.green(), busy.blue() + 40) << size;
    }
    EXPECT_LT(UpperInk(DrawSortMark(true, 16)), 0.5) << "up: the broad base is below";
    EXPECT_GT(UpperInk(DrawSortMark(false, 16)), 0.5) << "down: the broad base is above";
    // The row picture has some ink in its upper half.
    EXPECT_GT(UpperInk(DrawRowImage(16)), 0.0);
}

}  // namespace
