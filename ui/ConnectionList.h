// The connection list, free of any widget: rows in display order, sort
// column and direction, header marks, focus mark and selection. Front-ends
// render it and pass it the operator's clicks and keys; the query server
// reads its rows in display order.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/ConnectionInfo.h"

namespace qv {

struct ListRow {
    int ImageIndex = 0;
    std::string Caption;      // "IP Address"
    std::string SubItems[2];  // "Host Name", "Time Activity"
    TConnectionInfo* Data = nullptr;
    bool Selected = false;
};

enum Column { ColIPAddress = 0, ColHostName = 1, ColTimeActivity = 2, ColumnCount = 3 };
// Header images: none, up triangle (ascending), down triangle (descending).
enum HeaderImage { NoMark = -1, MarkAscending = 1, MarkDescending = 2 };

// What a front-end hears about, to redraw just what changed.
class ListObserver {
public:
    virtual ~ListObserver() = default;
    virtual void RowInserted(size_t index) {}
    virtual void RowRemoved(size_t index) {}
    virtual void RowsReordered() {}  // sort
    virtual void RowsCleared() {}
    virtual void HeaderMarksChanged() {}
    virtual void SelectionChanged() {}
    virtual void FocusChanged() {}
};

class ConnectionList {
public:
    static constexpr const char* kColumnCaptions[ColumnCount] = {"IP Address", "Host Name", "Time Activity"};
    static constexpr int kColumnWidth = 145;

    void SetObserver(ListObserver* o) { FObserver = o; }

    size_t Count() const { return FRows.size(); }
    const ListRow& Row(size_t i) const { return FRows[i]; }

    // A new record's row: its sorted place when a column is chosen, else
    // last; the focus mark goes to the top row when no row holds it.
    void Add(TConnectionInfo* c);
    // Deletes the first row whose data is `c`; false when there is none.
    bool Remove(TConnectionInfo* c);
    void Clear();

    // Header click: first click ascending, same header again reverses,
    // another header ascending with the old mark removed.
    void ColumnClick(int column);
    int SortColumn() const { return FSortColumn; }
    bool SortAscending() const { return FSortAscending; }
    int HeaderImageOf(int column) const { return FHeaderImage[column]; }
    // <0, 0, >0 for rows a and b under the current sort direction.
    int Compare(const ListRow& a, const ListRow& b, int column) const;

    // Focus mark (-1: none) and selection.
    int FocusIndex() const;
    void SetFocusIndex(int index);
    void SetSelected(size_t index, bool selected);
    size_t SelectedCount() const { return FSelectedCount; }
    void SelectAll();
    // The list's key handler: Ctrl+A (Ctrl alone) selects every row. The
    // key is never consumed.
    void KeyDown(int key, bool ctrl, bool shift, bool alt);

    // The records of the selected rows, from the last row up to the first.
    std::vector<TConnectionInfo*> SelectedBottomUp() const;

private:
    void Sort();

    std::vector<ListRow> FRows;
    bool FSortAscending = false;
    int FSortColumn = -1;
    int FHeaderImage[ColumnCount] = {NoMark, NoMark, NoMark};
    TConnectionInfo* FFocus = nullptr;  // follows its row through sorts
    size_t FSelectedCount = 0;
    ListObserver* FObserver = nullptr;
};

}  // namespace qv
