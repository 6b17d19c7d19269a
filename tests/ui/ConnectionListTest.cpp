/*
 * Checks ConnectionList, the row model that holds connection records by pointer. Add builds a row
 * from a record. ColumnClick picks the sort column and direction and re-sorts the rows. KeyDown
 * and SetSelected drive the selection, and Remove and Clear take rows away. Rec keeps every record
 * alive for the test while the list holds only the pointers, which come back as Row(i).Data. Each
 * test reads the list back through Row, Count, FocusIndex and the header marks.
 */
#include <gtest/gtest.h>

#include "support/Fakes.h"
#include "ui/ConnectionList.h"

using namespace qv;
using namespace qv::test;

namespace {

struct Rec {
    std::vector<std::unique_ptr<TConnectionInfo>> all;
    // Each record gets a port one above the last, 40000 for the first and 40002 for the third, so
    // no two rows match, and an Id equal to its index. Tests that don't sort by time keep the
    // default connect time.
    TConnectionInfo* Make(uint32_t ip, std::string host, DateTime t = {2004, 3, 2, 9, 0, 0, 0}) {
        auto c = std::make_unique<TConnectionInfo>();
        c->Row = Est(ip, uint16_t(40000 + all.size()));
        c->HostName = std::move(host);
        c->ConnectTime = t;
        c->Id = int32_t(all.size());
        all.push_back(std::move(c));
        return all.back().get();
    }
};

// Gives the column 0 text of every row in display order, so a whole sort result compares as one
// vector.
std::vector<std::string> Captions(const ConnectionList& l) {
    std::vector<std::string> out;
    for (size_t i = 0; i < l.Count(); ++i) out.push_back(l.Row(i).Caption);
    return out;
}

// The first row added takes the focus mark (index 0) but stays unselected, and its host and
// connect time fill the two sub-items in column order.
TEST(ConnectionList, RowTextsAndFocusOfTheFirstRow) {
    ConnectionList list;
    Rec r;
    list.Add(r.Make(Ip(10, 1, 2, 3), "WS12", {2004, 3, 2, 9, 15, 7, 0}));
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.Row(0).Caption, "10.1.2.3");
    EXPECT_EQ(list.Row(0).SubItems[0], "WS12");
    EXPECT_EQ(list.Row(0).SubItems[1], "Tue Mar 02 09:15:07 2004");
    EXPECT_EQ(list.Row(0).ImageIndex, 0);
    EXPECT_EQ(list.FocusIndex(), 0);
    EXPECT_EQ(list.SelectedCount(), 0u) << "the focus mark does not select";
}

// A first click on a column sorts ascending, a repeat click reverses it, and a click on another
// column starts ascending again; only the chosen column keeps a mark.
TEST(ConnectionList, HeaderClicksSetDirectionAndMarks) {
    ConnectionList list;
    list.ColumnClick(ColHostName);
    EXPECT_TRUE(list.SortAscending());
    EXPECT_EQ(list.HeaderImageOf(ColHostName), MarkAscending);
    list.ColumnClick(ColHostName);
    EXPECT_FALSE(list.SortAscending());
    EXPECT_EQ(list.HeaderImageOf(ColHostName), MarkDescending);
    list.ColumnClick(ColIPAddress);
    EXPECT_TRUE(list.SortAscending());
    EXPECT_EQ(list.HeaderImageOf(ColIPAddress), MarkAscending);
    EXPECT_EQ(list.HeaderImageOf(ColHostName), NoMark);
    EXPECT_EQ(list.HeaderImageOf(ColTimeActivity), NoMark);
}

TEST(ConnectionList, SortOrdersByColumn) {
    ConnectionList list;
    Rec r;
    // Friday 2004-03-05 comes after Monday 2004-03-01 in time, before it as text.
    list.Add(r.Make(Ip(10, 0, 0, 10), "beta", {2004, 3, 5, 8, 0, 0, 0}));
    list.Add(r.Make(Ip(9, 0, 0, 1), "ALPHA", {2004, 3, 1, 8, 0, 0, 0}));
    list.Add(r.Make(Ip(10, 0, 0, 2), "alpha", {2004, 3, 3, 8, 0, 0, 0}));
    list.Add(r.Make(Ip(10, 0, 0, 1), "Gamma", {2004, 3, 2, 8, 0, 0, 0}));
    // No column is chosen yet, so rows stay in the order they were added.
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"10.0.0.10", "9.0.0.1", "10.0.0.2", "10.0.0.1"}));

    list.ColumnClick(ColIPAddress);
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}));
    list.ColumnClick(ColIPAddress);
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"10.0.0.10", "10.0.0.2", "10.0.0.1", "9.0.0.1"}));

    list.ColumnClick(ColHostName);  // ALPHA and alpha are equal: kept in place
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"10.0.0.2", "9.0.0.1", "10.0.0.10", "10.0.0.1"}));

    list.ColumnClick(ColTimeActivity);
    // Rows follow the stored time, oldest first, not the weekday text.
    EXPECT_EQ(Captions(list), (std::vector<std::string>{"9.0.0.1", "10.0.0.1", "10.0.0.2", "10.0.0.10"}));
}

TEST(ConnectionList, NewRowTakesItsSortedPlaceOrGoesLast) {
    ConnectionList list;
    Rec r;
    list.Add(r.Make(Ip(10, 0, 0, 1), "b"));
    list.Add(r.Make(Ip(10, 0, 0, 2), "d"));
    list.Add(r.Make(Ip(10, 0, 0, 3), "a"));  // no column chosen: last
    EXPECT_EQ(list.Row(2).SubItems[0], "a");
    list.ColumnClick(ColHostName);
    list.ColumnClick(ColHostName);  // descending: d b a
    // With the descending host sort in force, c goes between d and b rather than at the end.
    list.Add(r.Make(Ip(10, 0, 0, 4), "c"));
    std::vector<std::string> hosts;
    for (size_t i = 0; i < list.Count(); ++i) hosts.push_back(list.Row(i).SubItems[0]);
    EXPECT_EQ(hosts, (std::vector<std::string>{"d", "c", "b", "a"}));
}

TEST(ConnectionList, SelectionKeysAndBottomUpOrder) {
    ConnectionList list;
    Rec r;
    for (int i = 0; i < 3; ++i) list.Add(r.Make(Ip(10, 0, 0, i + 1), "h"));
    struct Key {
        bool ctrl, shift, alt, selectsAll;
    } keys[] = {{true, true, false, false}, {false, false, true, false}, {false, false, false, false},
                {true, false, true, false}, {true, false, false, true}};
    for (const auto& k : keys) {
        // The selection is cleared before each key, so one case's result can't carry into the
        // next.
        for (size_t i = 0; i < list.Count(); ++i) list.SetSelected(i, false);
        list.KeyDown('A', k.ctrl, k.shift, k.alt);
        // Only Ctrl without Shift or Alt selects all. The last case leaves all three rows selected
        // for the bottom-up check below.
        EXPECT_EQ(list.SelectedCount(), k.selectsAll ? 3u : 0u) << k.ctrl << k.shift << k.alt;
    }
    auto bottomUp = list.SelectedBottomUp();
    ASSERT_EQ(bottomUp.size(), 3u);
    // Bottom-up means the last row's record comes first.
    EXPECT_EQ(bottomUp.front(), list.Row(2).Data);
    EXPECT_EQ(bottomUp.back(), list.Row(0).Data);
}

TEST(ConnectionList, RemoveDeletesTheRowOfTheRecordOnly) {
    ConnectionList list;
    Rec r;
    auto* a = r.Make(Ip(10, 0, 0, 1), "a");
    auto* b = r.Make(Ip(10, 0, 0, 2), "b");
    list.Add(a);
    list.Add(b);
    list.SetSelected(1, true);
    // Remove finds the row by its record pointer; the second call finds none and returns false,
    // and the row's selection goes with it.
    EXPECT_TRUE(list.Remove(b));
    EXPECT_FALSE(list.Remove(b));
    EXPECT_EQ(list.Count(), 1u);
    EXPECT_EQ(list.SelectedCount(), 0u);
    EXPECT_EQ(list.Row(0).Data, a);
    list.Clear();
    EXPECT_EQ(list.Count(), 0u);
    // An empty list has no focus row, reported as -1.
    EXPECT_EQ(list.FocusIndex(), -1);
}

}  // namespace
