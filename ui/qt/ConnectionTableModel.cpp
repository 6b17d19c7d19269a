/*
 * Presents a ConnectionList to Qt views as a flat table. The model keeps its own copies of the
 * rows' texts in FShown, filled at construction and then changed only from the list's observer
 * calls, each wrapped in the matching Qt begin/end or layout signals so views always see a row
 * count that matches FShown. FChanging is true while such a row change is under way, and
 * RowsChanged is emitted afterwards. The list must outlive the model, which registers as its
 * observer on construction and unregisters on destruction.
 */
#include "ui/qt/ConnectionTableModel.h"

#include <unordered_map>

#include "ui/qt/Pictures.h"

namespace qv {
namespace {

// Sets a flag for the length of a scope.
class Busy {
public:
    explicit Busy(bool& flag) : FFlag(flag) { FFlag = true; }
    ~Busy() { FFlag = false; }

private:
    bool& FFlag;
};

}  // namespace

ConnectionTableModel::ConnectionTableModel(ConnectionList& list, const Pictures& pictures, QObject* parent)
    : QAbstractTableModel(parent), FList(list), FPictures(pictures) {
    // Copies the existing rows before registering, so FShown starts equal to the list.
    for (size_t i = 0; i < FList.Count(); ++i) FShown.push_back(Copy(i));
    FList.SetObserver(this);
}

ConnectionTableModel::~ConnectionTableModel() { FList.SetObserver(nullptr); }

ConnectionTableModel::Shown ConnectionTableModel::Copy(size_t index) const {
    const ListRow& row = FList.Row(index);
    Shown s;
    s.Data = row.Data;
    s.ImageIndex = row.ImageIndex;
    s.Texts[ColIPAddress] = QString::fromStdString(row.Caption);
    s.Texts[ColHostName] = QString::fromStdString(row.SubItems[0]);
    s.Texts[ColTimeActivity] = QString::fromStdString(row.SubItems[1]);
    return s;
}

int ConnectionTableModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(FShown.size());
}

int ConnectionTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QVariant ConnectionTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || size_t(index.row()) >= FShown.size() || index.column() >= ColumnCount) return {};
    const Shown& s = FShown[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole: return s.Texts[index.column()];
        case Qt::DecorationRole:
            // Only the IP Address cell of a row with image index 0 gets the picture.
            if (index.column() == ColIPAddress && s.ImageIndex == 0) return FPictures.Row;
            return {};
        default: return {};
    }
}

QVariant ConnectionTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || section < 0 || section >= ColumnCount) return {};
    if (role == Qt::DisplayRole) return QString::fromUtf8(ConnectionList::kColumnCaptions[section]);
    if (role == Qt::DecorationRole) {
        switch (FList.HeaderImageOf(section)) {
            case MarkAscending: return FPictures.MarkUp;
            case MarkDescending: return FPictures.MarkDown;
            default: return {};
        }
    }
    return {};
}

Qt::ItemFlags ConnectionTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;  // never editable
}

void ConnectionTableModel::RowInserted(size_t index) {
    {
        // The list has already inserted the row, so Copy(index) reads the new row at that same
        // index.
        Busy b(FChanging);
        beginInsertRows({}, int(index), int(index));
        FShown.insert(FShown.begin() + ptrdiff_t(index), Copy(index));
        endInsertRows();
    }
    emit RowsChanged();
}

void ConnectionTableModel::RowRemoved(size_t index) {
    // An index outside FShown changes nothing and emits no RowsChanged.
    if (index >= FShown.size()) return;
    {
        Busy b(FChanging);
        beginRemoveRows({}, int(index), int(index));
        FShown.erase(FShown.begin() + ptrdiff_t(index));
        endRemoveRows();
    }
    emit RowsChanged();
}

void ConnectionTableModel::RowsReordered() {
    {
        Busy b(FChanging);
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        std::vector<Shown> next;
        next.reserve(FList.Count());
        // Keyed by record pointer, so each persistent index can find where its record now sits; if
        // two rows shared a record, the later row's index would win.
        std::unordered_map<const TConnectionInfo*, int> newRow;
        for (size_t i = 0; i < FList.Count(); ++i) {
            next.push_back(Copy(i));
            newRow[next.back().Data] = int(i);
        }
        // Selection and current index follow their rows to the new places.
        const QModelIndexList from = persistentIndexList();
        QModelIndexList to;
        to.reserve(from.size());
        for (const QModelIndex& p : from) {
            // The old FShown, still in place, gives the record at each persistent index's old row;
            // a record no longer listed maps to an invalid index.
            auto it = p.row() < int(FShown.size()) ? newRow.find(FShown[size_t(p.row())].Data) : newRow.end();
            to.append(it == newRow.end() ? QModelIndex() : createIndex(it->second, p.column()));
        }
        changePersistentIndexList(from, to);
        FShown = std::move(next);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }
    emit RowsChanged();
}

void ConnectionTableModel::RowsCleared() {
    // An empty model skips the removal, whose range 0 to -1 would not be valid, but RowsChanged is
    // still emitted.
    if (!FShown.empty()) {
        Busy b(FChanging);
        beginRemoveRows({}, 0, int(FShown.size()) - 1);
        FShown.clear();
        endRemoveRows();
    }
    emit RowsChanged();
}

// Every column header is refreshed, since one click can both clear one mark and set another.
void ConnectionTableModel::HeaderMarksChanged() { emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1); }

void ConnectionTableModel::SelectionChanged() { emit ListSelectionChanged(); }

void ConnectionTableModel::FocusChanged() { emit ListFocusChanged(); }

}  // namespace qv
