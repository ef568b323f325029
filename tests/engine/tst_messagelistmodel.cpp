// The message list model: captions and texts of a row, the counter, the
// ownership of records, and the cost of large lists.

#include "engine/MessageListModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <chrono>

namespace {

// Builds Count records with consecutive UIDs starting at From, all with the same source and
// destination labels. For example, Records(6, 3) gives UIDs 6, 7 and 8. They are returned as
// owning pointers so that AppendRecords can take the whole list by move.
std::vector<std::unique_ptr<TImapData>> Records(int From, int Count,
                                                const QString &Src = QStringLiteral("INBOX"),
                                                const QString &Dst = QStringLiteral("Gmail/INBOX"))
{
    std::vector<std::unique_ptr<TImapData>> List;
    for (int I = 0; I < Count; ++I)
        List.push_back(std::make_unique<TImapData>(From + I, Src, Dst));
    return List;
}

} // namespace

class TMessageListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void captionsAndLayout()
    {
        TMessageListModel Model;
        // The model has seven columns, and the captions below are checked in column order.
        QCOMPARE(Model.columnCount(), 7);
        const QStringList Expected{QStringLiteral("件名"),         QStringLiteral("送信元/送信先"),
                                   QStringLiteral("日時"),         QStringLiteral("転送元ラベル"),
                                   QStringLiteral("転送先ラベル"), QStringLiteral("サイズ"),
                                   QStringLiteral("状態")};
        for (int C = 0; C < 7; ++C)
            QCOMPARE(Model.headerData(C, Qt::Horizontal).toString(), Expected[C]);
        // Each entry is the design width of the column with the same index; the subject column is
        // listed with 0.
        const int Widths[] = {0, 140, 100, 120, 120, 80, 90};
        for (int C = 0; C < 7; ++C)
            QCOMPARE(TMessageListModel::ColumnDesignWidth(C), Widths[C]);
        // Only the horizontal part of each alignment is compared, so any vertical flags the model
        // adds do not affect these checks.
        QCOMPARE(TMessageListModel::ColumnAlignment(TMessageListModel::colDate) & Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
        QCOMPARE(TMessageListModel::ColumnAlignment(TMessageListModel::colSize) & Qt::AlignHorizontal_Mask,
                 Qt::AlignRight);
        QCOMPARE(TMessageListModel::ColumnAlignment(TMessageListModel::colState) & Qt::AlignHorizontal_Mask,
                 Qt::AlignHCenter);
        QCOMPARE(TMessageListModel::ColumnAlignment(TMessageListModel::colSubject) & Qt::AlignHorizontal_Mask,
                 Qt::AlignLeft);
    }

    void stateTexts_data()
    {
        QTest::addColumn<int>("State");
        QTest::addColumn<QString>("Text");
        // Two states show no text in the state column: imNone and imDownloadDone. Every other
        // state has its own caption.
        QTest::newRow("none") << int(imNone) << QString();
        QTest::newRow("downloading") << int(imDownloading) << QStringLiteral("取得中");
        QTest::newRow("downloaded") << int(imDownloadDone) << QString();
        QTest::newRow("uploading") << int(imUploading) << QStringLiteral("転送中");
        QTest::newRow("uploaded") << int(imUploadDone) << QStringLiteral("完了");
        QTest::newRow("download error") << int(imDownloadError) << QStringLiteral("取得失敗");
        QTest::newRow("upload error") << int(imUploadError) << QStringLiteral("転送失敗");
        QTest::newRow("skip") << int(imSkip) << QStringLiteral("スキップ");
    }

    void stateTexts()
    {
        QFETCH(int, State);
        QFETCH(QString, Text);
        // Through a row, as the list shows it after UpdateItem.
        TMessageListModel Model;
        // The record has no file, so only the state column is expected to carry text.
        Model.AppendRecords(Records(7, 1));
        // The state is written straight into the record. The next line's UpdateItem is what makes
        // the row show it.
        Model.Item(0)->State = TImapState(State);
        Model.UpdateItem(0);
        QCOMPARE(Model.data(Model.index(0, TMessageListModel::colState)).toString(), Text);
        // StateRole returns the raw enum value, here read on column 0, next to the display text of
        // the state column.
        QCOMPARE(Model.data(Model.index(0, 0), TMessageListModel::StateRole).toInt(), State);
    }

    void rowTextsFromRecord()
    {
        QTemporaryDir Dir;
        const QString File = Dir.filePath(QStringLiteral("uid00000042.eml"));
        QFile F(File);
        QVERIFY(F.open(QIODevice::WriteOnly));
        // 1025 bytes in all: shown as 2 KB.
        QByteArray Mail = "From: Taro <taro@example.jp>\r\nTo: Hanako <hanako@example.com>\r\n"
                          "Subject: =?ISO-2022-JP?B?GyRCJDMkcyRLJEEkTxsoQg==?=\r\n"
                          "Date: Tue, 5 Mar 2024 09:30:00 +0900\r\nIn-Reply-To: <x@example.jp>\r\n\r\n";
        // Pads the message with 'a' so the file is exactly 1025 bytes. One byte over 1024 is
        // expected to be shown rounded up, as 2 KB.
        Mail.append(QByteArray(1025 - Mail.size(), 'a'));
        F.write(Mail);
        F.close();

        TMessageListModel Model;
        // The labels are chosen to differ from the defaults, which proves that the label columns
        // come from the record and not from the file.
        auto List = Records(42, 1, QStringLiteral("受信箱"), QStringLiteral("Carrier"));
        List[0]->SetFileName(File);
        Model.AppendRecords(std::move(List));
        // Reads the display text of row 0 in the given column.
        auto Text = [&](int Column) { return Model.data(Model.index(0, Column)).toString(); };
        QCOMPARE(Text(TMessageListModel::colSubject), QStringLiteral("こんにちは"));
        QCOMPARE(Text(TMessageListModel::colToFrom), QStringLiteral("Taro <taro@example.jp>"));
        // The date column must equal the record's own DateStr. The check that it is not empty
        // shows the Date header was parsed at all.
        QCOMPARE(Text(TMessageListModel::colDate), Model.Item(0)->DateStr());
        QVERIFY(!Text(TMessageListModel::colDate).isEmpty());
        QCOMPARE(Text(TMessageListModel::colSrcLabel), QStringLiteral("受信箱"));
        QCOMPARE(Text(TMessageListModel::colDstLabel), QStringLiteral("Carrier"));
        QCOMPARE(Text(TMessageListModel::colSize), QStringLiteral("2 KB"));
        // A reply: the closed envelope.
        QCOMPARE(Model.data(Model.index(0, 0), TMessageListModel::ImageIndexRole).toInt(), 0);

        // Debug mode puts the UID in front of every subject.
        Model.SetDebugMode(true);
        // Turning debug mode on and off changes only the subject text, with no UpdateItem call in
        // between.
        QCOMPARE(Text(TMessageListModel::colSubject), QStringLiteral("[42] こんにちは"));
        Model.SetDebugMode(false);
        QCOMPARE(Text(TMessageListModel::colSubject), QStringLiteral("こんにちは"));
    }

    void sentMailShowsArrowImage()
    {
        QTemporaryDir Dir;
        const QString File = Dir.filePath(QStringLiteral("uid00000001.eml"));
        QFile F(File);
        QVERIFY(F.open(QIODevice::WriteOnly));
        F.write("From: me@example.jp\r\nTo: you@example.com\r\nSubject: hi\r\n"
                "Date: Tue, 5 Mar 2024 09:30:00 +0900\r\n\r\nbody\r\n");
        F.close();
        TMessageListModel Model;
        auto List = Records(1, 1);
        List[0]->SetFileName(File);
        Model.AppendRecords(std::move(List));
        // This message has no In-Reply-To header and gets image index 1, against 0 for the reply
        // above. Its ToFrom column shows the To address instead of the From address.
        QCOMPARE(Model.data(Model.index(0, 0), TMessageListModel::ImageIndexRole).toInt(), 1);
        QCOMPARE(Model.data(Model.index(0, TMessageListModel::colToFrom)).toString(),
                 QStringLiteral("you@example.com"));
        // Below 1 KB the size is shown as a plain byte count followed by " B", taken from the
        // file's real size.
        QCOMPARE(Model.data(Model.index(0, TMessageListModel::colSize)).toString(),
                 QString::number(QFileInfo(File).size()) + QStringLiteral(" B"));
    }

    void newRecordShowsEmptyTexts()
    {
        TMessageListModel Model;
        Model.AppendRecords(Records(5, 1));
        // No file was set, so no message is read and every message-based column stays empty.
        // QVERIFY2 reports the failing column number.
        for (const int Column :
             {TMessageListModel::colSubject, TMessageListModel::colToFrom, TMessageListModel::colDate,
              TMessageListModel::colSize, TMessageListModel::colState})
            QVERIFY2(Model.data(Model.index(0, Column)).toString().isEmpty(),
                     qPrintable(QString::number(Column)));
        // The source label comes from the record, so it shows even without a file.
        QCOMPARE(Model.data(Model.index(0, TMessageListModel::colSrcLabel)).toString(),
                 QStringLiteral("INBOX"));
    }

    void counter_data()
    {
        QTest::addColumn<int>("Rows");
        QTest::addColumn<int>("Uploaded");
        QTest::addColumn<QString>("Text");
        // Rows is the number of records, Uploaded is how many of them get imUploadDone, and Text
        // is the expected counter. Without uploads only the total is shown; with uploads the form
        // is "uploaded/total". Thousands are grouped with commas.
        QTest::newRow("empty") << 0 << 0 << QStringLiteral("0件");
        QTest::newRow("none uploaded") << 10 << 0 << QStringLiteral("10件");
        QTest::newRow("three of ten") << 10 << 3 << QStringLiteral("3/10件");
        QTest::newRow("thousands") << 1500 << 1200 << QStringLiteral("1,200/1,500件");
    }

    void counter()
    {
        QFETCH(int, Rows);
        QFETCH(int, Uploaded);
        QFETCH(QString, Text);
        TMessageListModel Model;
        // Zero rows appends an empty list, which leaves the counter at "0件".
        Model.AppendRecords(Records(1, Rows));
        // Spreads the uploaded rows over the list at index I*Rows/Uploaded; qMax avoids a division
        // by zero when Uploaded is 0. With 10 rows and 3 uploaded this marks rows 0, 3 and 6, and
        // row 9 then gets the error. With 1500 and 1200 the indexes are distinct and reach at most
        // 1498, so the error on row 1499 overwrites no uploaded row.
        for (int I = 0; I < Uploaded; ++I)
            Model.Item(I * Rows / qMax(Uploaded, 1))->State = imUploadDone;
        // Failed and skipped rows count in N only.
        if (Rows > Uploaded)
            Model.Item(Rows - 1)->State = imUploadError;
        // No UpdateItem is called here, so CounterText must count from the records' current State.
        QCOMPARE(Model.CounterText(), Text);
    }

    void rowsOwnTheirRecords()
    {
        TMessageListModel Model;
        // The spy is made before both appends, so it counts one rowsInserted per AppendRecords
        // call and not one per row.
        QSignalSpy Inserted(&Model, &QAbstractItemModel::rowsInserted);
        Model.AppendRecords(Records(1, 5));
        Model.AppendRecords(Records(6, 3, QStringLiteral("Work"), QStringLiteral("Work")));
        QCOMPARE(Inserted.count(), 2);
        QCOMPARE(Model.rowCount(), 8);

        // These pointers are taken before the removal, to follow the records by identity.
        TImapData *Third = Model.Item(2);
        TImapData *Last = Model.Item(7);
        QCOMPARE(Model.RowOf(Last), 7);
        // Records start at UID 1, so removing row 2 drops UID 3 and UID 4 moves up into row 2.
        QVERIFY(Model.removeRows(2, 1));
        QCOMPARE(Model.rowCount(), 7);
        // Last moves from row 7 to row 6 after the removal.
        QCOMPARE(Model.RowOf(Last, 7), 6);
        QCOMPARE(Model.Item(2)->UID(), 4);
        // A removed record is no longer found, and RowOf answers -1.
        QCOMPARE(Model.RowOf(Third), -1);
        // Only 7 rows remain, so rows 6 and 7 do not both exist and the removal is refused.
        QVERIFY(!Model.removeRows(6, 2));

        QSignalSpy Reset(&Model, &QAbstractItemModel::modelReset);
        // Clear emits a single modelReset. Afterwards Item answers nullptr for any row, and the
        // counter falls back to the empty text.
        Model.Clear();
        QCOMPARE(Reset.count(), 1);
        QCOMPARE(Model.rowCount(), 0);
        QCOMPARE(Model.Item(0), nullptr);
        QCOMPARE(Model.CounterText(), QStringLiteral("0件"));
    }

    void updateItemTouchesOneRow()
    {
        TMessageListModel Model;
        Model.AppendRecords(Records(1, 100));
        // The spy is made after the append, so insertion signals are not counted.
        QSignalSpy Changed(&Model, &QAbstractItemModel::dataChanged);
        Model.Item(40)->State = imDownloading;
        Model.UpdateItem(40);
        QCOMPARE(Changed.count(), 1);
        // The first two arguments of dataChanged are the top-left and bottom-right indexes. Both
        // lie on row 40, so only that row is repainted.
        const QModelIndex TopLeft = Changed[0][0].toModelIndex();
        const QModelIndex BottomRight = Changed[0][1].toModelIndex();
        QCOMPARE(TopLeft.row(), 40);
        QCOMPARE(BottomRight.row(), 40);
        QCOMPARE(Model.data(Model.index(40, TMessageListModel::colState)).toString(),
                 QStringLiteral("取得中"));
        // The cached text changes only through UpdateItem.
        Model.Item(41)->State = imSkip;
        QVERIFY(Model.data(Model.index(41, TMessageListModel::colState)).toString().isEmpty());
        // Row -1 and row 100 (one past the last of 100) are outside the list. They emit nothing,
        // so the count is still 1.
        Model.UpdateItem(-1);
        Model.UpdateItem(100);
        QCOMPARE(Changed.count(), 1);
    }

    void hundredThousandRowsStayCheap()
    {
        using Clock = std::chrono::steady_clock;
        TMessageListModel Model;
        QSignalSpy Inserted(&Model, &QAbstractItemModel::rowsInserted);
        // The records are built before T0, so only AppendRecords is timed.
        auto List = Records(1, 100000);
        const auto T0 = Clock::now();
        Model.AppendRecords(std::move(List));
        const auto T1 = Clock::now();
        // The 100000 rows arrive in one rowsInserted.
        QCOMPARE(Inserted.count(), 1);
        QCOMPARE(Model.rowCount(), 100000);
        // Marks every 97th row from 0. The last one is 99910, since 97 times 1031 is 100007 and
        // lies past the last row, so 1031 rows are marked; that is the numerator checked below.
        for (int Row = 0; Row < 100000; Row += 97) {
            Model.Item(Row)->State = imUploadDone;
            Model.UpdateItem(Row);
        }
        const QString Counter = Model.CounterText();
        const auto T2 = Clock::now();
        QCOMPARE(Counter, QStringLiteral("1,031/100,000件"));
        // Generous bounds: a debug build on a shared machine, yet far below
        // what a per-row signal or a per-row scan would cost.
        QVERIFY(std::chrono::duration_cast<std::chrono::milliseconds>(T1 - T0).count() < 5000);
        QVERIFY(std::chrono::duration_cast<std::chrono::milliseconds>(T2 - T1).count() < 5000);
    }
};

// QTEST_GUILESS_MAIN runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TMessageListModelTest)
#include "tst_messagelistmodel.moc"
