/*
 * Keeps the connection rows in display order and sorts them with Compare, which applies the chosen
 * column and direction. Add finds a new row's place by binary search over rows already in order,
 * so order holds without a full re-sort; ColumnClick changes column or direction and then re-sorts
 * every row. Focus is held as a record pointer and turned into an index only when asked, and
 * FSelectedCount is kept equal to the rows' Selected flags by each method that adds, removes or
 * selects rows. Each change is reported to the observer, when one is set, after the rows have
 * changed.
 */
#include "ui/ConnectionList.h"

#include <algorithm>

#include "core/AddressText.h"
#include "core/DateText.h"

namespace qv {
namespace {

constexpr int kKeyA = 65;

// Case is folded for ASCII letters only; on a common prefix the shorter string sorts first, so
// "ab" against "ABc" gives -1.
int CompareNoCase(const std::string& a, const std::string& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
        if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int ConnectionList::Compare(const ListRow& a, const ListRow& b, int column) const {
    int r = 0;
    switch (column) {
        case ColIPAddress: r = CompareNoCase(IPSortKey(a.Caption), IPSortKey(b.Caption)); break;
        case ColHostName: r = CompareNoCase(a.SubItems[0], b.SubItems[0]); break;
        // With either record missing the two rows count as equal and keep their order.
        case ColTimeActivity:
            // By the time itself: the text would put Friday before Monday.
            if (a.Data && b.Data) r = a.Data->ConnectTime < b.Data->ConnectTime ? -1 : (b.Data->ConnectTime < a.Data->ConnectTime ? 1 : 0);
            break;
        default: break;
    }
    // Direction is applied here, so the sort and Add's binary search both treat descending order
    // as a plain less-than.
    return FSortAscending ? r : -r;
}

void ConnectionList::Sort() {
    if (FSortColumn < 0) return;
    // Stable, so rows that compare equal keep their previous relative order.
    std::stable_sort(FRows.begin(), FRows.end(),
                     [&](const ListRow& a, const ListRow& b) { return Compare(a, b, FSortColumn) < 0; });
    if (FObserver) FObserver->RowsReordered();
}

void ConnectionList::Add(TConnectionInfo* c) {
    ListRow row;
    row.ImageIndex = 0;
    row.Caption = IPToStr(c->Row.dwRemoteAddr);
    row.SubItems[0] = c->HostName;
    row.SubItems[1] = FormatLongDateTime(c->ConnectTime);
    row.Data = c;
    // The rows are already in order, so the new one's sorted place is after
    // every row that does not sort behind it: what a stable re-sort gives.
    auto pos = FRows.end();
    if (FSortColumn >= 0)
        pos = std::upper_bound(FRows.begin(), FRows.end(), row,
                               [&](const ListRow& x, const ListRow& y) { return Compare(x, y, FSortColumn) < 0; });
    const size_t index = size_t(pos - FRows.begin());
    FRows.insert(pos, std::move(row));
    if (FObserver) FObserver->RowInserted(index);
    // The mark goes to the top row, which is the new row only when it sorted first.
    if (!FFocus) {
        FFocus = FRows.front().Data;
        if (FObserver) FObserver->FocusChanged();
    }
}

bool ConnectionList::Remove(TConnectionInfo* c) {
    auto it = std::find_if(FRows.begin(), FRows.end(), [&](const ListRow& r) { return r.Data == c; });
    if (it == FRows.end()) return false;
    const size_t index = size_t(it - FRows.begin());
    // Keeps FSelectedCount equal to the number of selected rows left.
    if (it->Selected) --FSelectedCount;
    FRows.erase(it);
    if (FFocus == c) FFocus = nullptr;
    if (FObserver) FObserver->RowRemoved(index);
    return true;
}

void ConnectionList::Clear() {
    FRows.clear();
    FSelectedCount = 0;
    FFocus = nullptr;
    if (FObserver) FObserver->RowsCleared();
}

void ConnectionList::ColumnClick(int column) {
    if (column < 0 || column >= ColumnCount) return;
    // Toggle first: from the initial false, a first click gives ascending and a repeat click on
    // the same column gives descending.
    FSortAscending = !FSortAscending;
    // A different column overrides the toggle, so it starts ascending: column 1 descending, then a
    // click on column 2, gives column 2 ascending and clears column 1's mark.
    if (FSortColumn != -1 && FSortColumn != column) {
        FSortAscending = true;
        FHeaderImage[FSortColumn] = NoMark;
    }
    FHeaderImage[column] = FSortAscending ? MarkAscending : MarkDescending;
    FSortColumn = column;
    if (FObserver) FObserver->HeaderMarksChanged();
    Sort();
}

int ConnectionList::FocusIndex() const {
    if (!FFocus) return -1;
    for (size_t i = 0; i < FRows.size(); ++i)
        if (FRows[i].Data == FFocus) return int(i);
    return -1;
}

void ConnectionList::SetFocusIndex(int index) {
    TConnectionInfo* f = (index >= 0 && size_t(index) < FRows.size()) ? FRows[size_t(index)].Data : nullptr;
    if (f == FFocus) return;
    FFocus = f;
    if (FObserver) FObserver->FocusChanged();
}

void ConnectionList::SetSelected(size_t index, bool selected) {
    if (index >= FRows.size() || FRows[index].Selected == selected) return;
    FRows[index].Selected = selected;
    // Adding size_t(-1) wraps around to a decrement, so a count of 3 becomes 2.
    FSelectedCount += selected ? 1 : size_t(-1);
    if (FObserver) FObserver->SelectionChanged();
}

void ConnectionList::SelectAll() {
    // Nothing is sent when every row is already selected, which includes an empty list (0 == 0).
    if (FSelectedCount == FRows.size()) return;
    for (auto& r : FRows) r.Selected = true;
    FSelectedCount = FRows.size();
    if (FObserver) FObserver->SelectionChanged();
}

void ConnectionList::KeyDown(int key, bool ctrl, bool shift, bool alt) {
    if (key == kKeyA && ctrl && !shift && !alt) SelectAll();
}

std::vector<TConnectionInfo*> ConnectionList::SelectedBottomUp() const {
    std::vector<TConnectionInfo*> out;
    out.reserve(FSelectedCount);
    // Testing i-- > 0 stops after index 0 and runs zero times on an empty list, where counting
    // down an unsigned index to -1 cannot be used.
    for (size_t i = FRows.size(); i-- > 0;)
        if (FRows[i].Selected) out.push_back(FRows[i].Data);
    return out;
}

}  // namespace qv
