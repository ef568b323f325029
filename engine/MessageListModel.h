#pragma once

#include "engine/ImapData.h"

#include <QAbstractTableModel>
#include <QString>

#include <memory>
#include <vector>

// The message list: one row per listed message, in the order the list update
// found them. Each row owns its TImapData record; removing a row or clearing
// the list frees the records.
//
// The texts of a row are computed once and kept, so that painting 100,000
// rows never touches a record; UpdateItem(Row) recomputes one row from its
// record and reports that row as changed. Rows are added a whole label at a
// time with AppendRecords, which inserts them as one batch.
//
// Threads: every member runs on the thread the model lives on (the window
// thread). Workers change the records' states; the window thread then calls
// UpdateItem to show the change.
class TMessageListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    // Columns in display order.
    enum TColumn
    {
        colSubject,
        colToFrom,
        colDate,
        colSrcLabel,
        colDstLabel,
        colSize,
        colState,
        ColumnCount
    };

    enum TRole
    {
        // int: 1 for a message the user sent (envelope with arrow), else 0.
        ImageIndexRole = Qt::UserRole + 1,
        // int: the record's TImapState.
        StateRole,
        // qlonglong: the record's UID.
        UidRole,
    };

    explicit TMessageListModel(QObject *AParent = nullptr);
    ~TMessageListModel() override;

    // Column captions, design widths (0: the subject column takes what is
    // left) and alignments.
    static QString ColumnCaption(int Column);
    static int ColumnDesignWidth(int Column);
    static Qt::Alignment ColumnAlignment(int Column);
    // The state column's text of a state ("" for imNone and imDownloadDone).
    static QString StateText(TImapState State);

    // In debug mode each subject is preceded by "[" + UID + "] ". Changing it
    // refreshes the subject column of every row.
    bool DebugMode() const { return FDebugMode; }
    void SetDebugMode(bool Value);

    int Count() const { return int(FRows.size()); }
    // The record of a row; nullptr for a row index out of range.
    TImapData *Item(int Row) const;
    // The row of a record, looking at Hint first (the caller usually knows
    // where the record was); -1 when the record is not in the list.
    int RowOf(const TImapData *Data, int Hint = -1) const;

    // Appends the records as new rows in one batch, in the given order, and
    // fills their texts. The model takes ownership.
    void AppendRecords(std::vector<std::unique_ptr<TImapData>> Records);
    // Recomputes the texts and image of one row from its record. Does nothing
    // for a row out of range.
    void UpdateItem(int Row);
    // Deletes every row and frees every record.
    void Clear();

    // Number of rows whose record is in State.
    int CountInState(TImapState State) const;
    // The message counter: N + "件" while nothing is uploaded, else
    // n + "/" + N + "件" (n uploaded, N rows).
    QString CounterText() const;

    // QAbstractTableModel
    int rowCount(const QModelIndex &Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &Index) const override;
    // Removes rows and frees their records.
    bool removeRows(int Row, int Count, const QModelIndex &Parent = QModelIndex()) override;

private:
    struct TRow
    {
        std::unique_ptr<TImapData> Data;
        QString Texts[ColumnCount];
        int ImageIndex = 0;
    };

    void FillTexts(TRow &Row) const;
    QString SubjectText(const TImapData &Data) const;

    std::vector<TRow> FRows;
    bool FDebugMode = false;
};
