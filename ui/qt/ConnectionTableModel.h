// The connection list as a Qt table model. The list stays the authority on
// rows, order, header marks, selection and focus; this adapter keeps its own
// copy of the shown rows so that every Qt notification sees the rows as
// they were before the change and as they are after it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <vector>

#include "ui/ConnectionList.h"

namespace qv {

struct Pictures;

class ConnectionTableModel : public QAbstractTableModel, private ListObserver {
    Q_OBJECT
public:
    ConnectionTableModel(ConnectionList& list, const Pictures& pictures, QObject* parent = nullptr);
    ~ConnectionTableModel() override;

    ConnectionList& List() const { return FList; }
    // True while a change of the list is being passed on to the views.
    bool Changing() const { return FChanging; }

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

signals:
    // The list's selection or focus mark changed, or its rows did: the
    // window brings the view's selection and current index in line.
    void ListSelectionChanged();
    void ListFocusChanged();
    void RowsChanged();

private:
    struct Shown {
        TConnectionInfo* Data = nullptr;
        int ImageIndex = 0;
        QString Texts[ColumnCount];
    };
    Shown Copy(size_t index) const;

    void RowInserted(size_t index) override;
    void RowRemoved(size_t index) override;
    void RowsReordered() override;
    void RowsCleared() override;
    void HeaderMarksChanged() override;
    void SelectionChanged() override;
    void FocusChanged() override;

    ConnectionList& FList;
    const Pictures& FPictures;
    std::vector<Shown> FShown;
    bool FChanging = false;
};

}  // namespace qv
