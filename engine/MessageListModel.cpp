/*
 * Holds the message list as a vector of rows, each owning its record and a cached text for every
 * column. FillTexts builds those texts from the record; data serves them, but reads StateRole and
 * UidRole live from the record. Rows enter through AppendRecords, are refreshed by UpdateItem, and
 * leave through removeRows or Clear. Each change is wrapped in the matching begin/end or
 * dataChanged calls so attached views stay in step.
 */
#include "engine/MessageListModel.h"

#include "common/CommonLib.h"

TMessageListModel::TMessageListModel(QObject *AParent) : QAbstractTableModel(AParent)
{
}

TMessageListModel::~TMessageListModel() = default;

QString TMessageListModel::ColumnCaption(int Column)
{
    switch (Column) {
    case colSubject:
        return QStringLiteral("件名");
    case colToFrom:
        return QStringLiteral("送信元/送信先");
    case colDate:
        return QStringLiteral("日時");
    case colSrcLabel:
        return QStringLiteral("転送元ラベル");
    case colDstLabel:
        return QStringLiteral("転送先ラベル");
    case colSize:
        return QStringLiteral("サイズ");
    case colState:
        return QStringLiteral("状態");
    default:
        // Any other column number, ColumnCount included, has no caption.
        return QString();
    }
}

int TMessageListModel::ColumnDesignWidth(int Column)
{
    static const int Widths[ColumnCount] = {0, 140, 100, 120, 120, 80, 90};
    // The bounds test keeps the lookup inside the array, so a column such as 7 or -1 gets width 0.
    return Column >= 0 && Column < ColumnCount ? Widths[Column] : 0;
}

Qt::Alignment TMessageListModel::ColumnAlignment(int Column)
{
    // Date and size are right-aligned so that their digits line up; the state column is centred.
    switch (Column) {
    case colDate:
    case colSize:
        return Qt::AlignRight | Qt::AlignVCenter;
    case colState:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    default:
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

QString TMessageListModel::StateText(TImapState State)
{
    switch (State) {
    case imDownloading:
        return QStringLiteral("取得中");
    case imUploading:
        return QStringLiteral("転送中");
    case imUploadDone:
        return QStringLiteral("完了");
    case imDownloadError:
        return QStringLiteral("取得失敗");
    case imUploadError:
        return QStringLiteral("転送失敗");
    case imSkip:
        return QStringLiteral("スキップ");
    case imNone:
    case imDownloadDone:
    default:
        return QString();
    }
}

void TMessageListModel::SetDebugMode(bool Value)
{
    // Setting the same value again skips rebuilding every row.
    if (FDebugMode == Value)
        return;
    FDebugMode = Value;
    // Only the subject text depends on debug mode, so only that column is rebuilt, and it is
    // reported with one dataChanged covering all rows.
    for (TRow &Row : FRows)
        Row.Texts[colSubject] = SubjectText(*Row.Data);
    // With no rows, Count() - 1 would be -1 and the index would be invalid.
    if (!FRows.empty())
        Q_EMIT dataChanged(index(0, colSubject), index(Count() - 1, colSubject), {Qt::DisplayRole});
}

TImapData *TMessageListModel::Item(int Row) const
{
    if (Row < 0 || Row >= Count())
        return nullptr;
    return FRows[size_t(Row)].Data.get();
}

int TMessageListModel::RowOf(const TImapData *Data, int Hint) const
{
    if (!Data)
        return -1;
    // When the hint is right the lookup costs one comparison; otherwise every row is scanned from
    // the top.
    if (Hint >= 0 && Hint < Count() && FRows[size_t(Hint)].Data.get() == Data)
        return Hint;
    for (int I = 0; I < Count(); ++I)
        if (FRows[size_t(I)].Data.get() == Data)
            return I;
    return -1;
}

void TMessageListModel::AppendRecords(std::vector<std::unique_ptr<TImapData>> Records)
{
    // An empty batch emits no insertion, since the last row would come out one below the first.
    if (Records.empty())
        return;
    const int First = Count();
    // With 3 rows present and 5 records, this announces rows 3 through 7.
    beginInsertRows(QModelIndex(), First, First + int(Records.size()) - 1);
    FRows.reserve(FRows.size() + Records.size());
    for (auto &Record : Records) {
        if (!Record)
            continue;
        TRow Row;
        Row.Data = std::move(Record);
        FillTexts(Row);
        FRows.push_back(std::move(Row));
    }
    endInsertRows();
}

void TMessageListModel::UpdateItem(int Row)
{
    if (Row < 0 || Row >= Count() || !FRows[size_t(Row)].Data)
        return;
    FillTexts(FRows[size_t(Row)]);
    // The whole row is reported because any of its texts, or its image, may have changed.
    Q_EMIT dataChanged(index(Row, 0), index(Row, ColumnCount - 1));
}

void TMessageListModel::Clear()
{
    // An empty list emits no reset.
    if (FRows.empty())
        return;
    beginResetModel();
    // Destroying the rows destroys the unique_ptrs, which frees the records.
    FRows.clear();
    endResetModel();
}

int TMessageListModel::CountInState(TImapState State) const
{
    int N = 0;
    for (const TRow &Row : FRows)
        if (Row.Data->State == State)
            ++N;
    return N;
}

QString TMessageListModel::CounterText() const
{
    // With 10 rows and 3 uploaded the text is FormatCount(3) + "/" + FormatCount(10) + "件"; with
    // none uploaded it is only FormatCount(10) + "件".
    const int Done = CountInState(imUploadDone);
    if (Done == 0)
        return FormatCount(Count()) + QStringLiteral("件");
    return FormatCount(Done) + QLatin1Char('/') + FormatCount(Count()) + QStringLiteral("件");
}

int TMessageListModel::rowCount(const QModelIndex &Parent) const
{
    // The model is a flat table: a valid parent has no child rows.
    return Parent.isValid() ? 0 : Count();
}

int TMessageListModel::columnCount(const QModelIndex &Parent) const
{
    return Parent.isValid() ? 0 : int(ColumnCount);
}

QVariant TMessageListModel::data(const QModelIndex &Index, int Role) const
{
    if (!Index.isValid() || Index.row() >= Count() || Index.column() >= ColumnCount)
        return QVariant();
    const TRow &Row = FRows[size_t(Index.row())];
    switch (Role) {
    case Qt::DisplayRole:
        // Display text is always the cached copy, so it stays as it was until UpdateItem or
        // SetDebugMode refreshes it.
        return Row.Texts[Index.column()];
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(ColumnAlignment(Index.column()));
    case ImageIndexRole:
        return Row.ImageIndex;
    case StateRole:
        // The state is read live with an atomic load, so this role can be ahead of the cached
        // state text while a worker changes the record.
        return int(Row.Data->State.load());
    case UidRole:
        return qlonglong(Row.Data->UID());
    default:
        return QVariant();
    }
}

QVariant TMessageListModel::headerData(int Section, Qt::Orientation Orientation, int Role) const
{
    // Rows have no header texts.
    if (Orientation != Qt::Horizontal)
        return QVariant();
    if (Role == Qt::DisplayRole)
        return ColumnCaption(Section);
    if (Role == Qt::TextAlignmentRole)
        return QVariant::fromValue(ColumnAlignment(Section));
    return QVariant();
}

Qt::ItemFlags TMessageListModel::flags(const QModelIndex &Index) const
{
    if (!Index.isValid())
        return Qt::NoItemFlags;
    // Captions are read-only.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool TMessageListModel::removeRows(int Row, int Count_, const QModelIndex &Parent)
{
    // Rejects a child parent, a negative start, a zero or negative count and any range past the
    // end. With 10 rows, Row 8 and Count_ 3 fails because 11 > 10.
    if (Parent.isValid() || Row < 0 || Count_ <= 0 || Row + Count_ > Count())
        return false;
    beginRemoveRows(QModelIndex(), Row, Row + Count_ - 1);
    // Erasing the rows destroys their unique_ptrs and so frees the records.
    FRows.erase(FRows.begin() + Row, FRows.begin() + Row + Count_);
    endRemoveRows();
    return true;
}

QString TMessageListModel::SubjectText(const TImapData &Data) const
{
    if (FDebugMode)
        return QLatin1Char('[') + QString::number(Data.UID()) + QStringLiteral("] ") + Data.Subject();
    return Data.Subject();
}

void TMessageListModel::FillTexts(TRow &Row) const
{
    const TImapData &Data = *Row.Data;
    Row.Texts[colSubject] = SubjectText(Data);
    Row.Texts[colToFrom] = Data.ToFromCaption();
    Row.Texts[colDate] = Data.DateStr();
    Row.Texts[colSrcLabel] = Data.SrcLabel();
    Row.Texts[colDstLabel] = Data.DstLabel();
    Row.Texts[colSize] = FormatByteSize(Data.Size());
    Row.Texts[colState] = StateText(Data.State);
    // Image 1 marks a message the user sent; every other message gets 0.
    Row.ImageIndex = Data.IsSendMail() ? 1 : 0;
}
