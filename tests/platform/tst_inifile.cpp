/*
 * Tests TIniFile's reading, writing and write-error handling on a real file in a temporary folder.
 * init gives every test the path t.ini and deletes any file left there, so each test starts with
 * no file. Small helpers write raw bytes, read them back, encode text as windows-31j and read the
 * permission bits. Read tests write a prepared byte image and compare the parsed value against a
 * fixed default. Write tests check exact file bytes, the choice of encoding, the file mode,
 * symlinks, refused writes raising EIniWriteError, and two threads writing at once.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Used both to build windows-31j input files and to compare written bytes. Text outside that
// encoding is not passed here.
QByteArray Sjis(const QString &S)
{
    QStringEncoder Encoder("windows-31j");
    return Encoder.encode(S);
}

QByteArray ReadBytes(const QString &Path)
{
    QFile F(Path);
    // A file that cannot be opened gives an empty array, so a missing file compares equal to an
    // empty one.
    return F.open(QIODevice::ReadOnly) ? F.readAll() : QByteArray();
}

void WriteBytes(const QString &Path, const QByteArray &Bytes)
{
    QFile F(Path);
    // QVERIFY and QCOMPARE here only return from this helper. The test goes on, but the failure is
    // still recorded.
    QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(F.write(Bytes), Bytes.size());
}

mode_t ModeOf(const QString &Path)
{
    struct stat St
    {
    };
    ::stat(QFile::encodeName(Path).constData(), &St);
    // The stat result is not checked. The zero-initialised struct makes a failed call give 0. The
    // mask keeps the permission, setuid, setgid and sticky bits.
    return St.st_mode & 07777;
}

} // namespace

class TestIniFile : public QObject
{
    Q_OBJECT

    QTemporaryDir FDir;
    QString FPath;

private Q_SLOTS:
    void init()
    {
        QVERIFY(FDir.isValid());
        FPath = FDir.filePath(QStringLiteral("t.ini"));
        // Tests such as writtenForm compare the exact bytes, so they must start from a missing
        // file, not one left by an earlier test.
        QFile::remove(FPath);
    }

    void readString_data()
    {
        QTest::addColumn<QByteArray>("File");
        QTest::addColumn<QString>("Section");
        QTest::addColumn<QString>("Key");
        QTest::addColumn<QString>("Expected");

        // D matches the default that readString passes, so these rows expect the key not to be
        // found.
        const QString D = QStringLiteral("<default>");
        QTest::newRow("names ignore case") << QByteArray("[Sec]\r\nKey=v\r\n") << "sEC"
                                           << "kEY"
                                           << "v";
        // Blanks around the key and the value are trimmed. Blanks inside the value are kept: "  v
        // w  " reads as "v w".
        QTest::newRow("blanks dropped") << QByteArray("[S]\r\n  K  =   v w  \r\n") << "S"
                                        << "K"
                                        << "v w";
        // Trimming comes first, then one pair of surrounding quotes is removed, so the blanks
        // inside the quotes survive.
        QTest::newRow("quotes dropped") << QByteArray("[S]\r\nK=  \"  q  \"  \r\n") << "S"
                                        << "K"
                                        << "  q  ";
        // Only the outer pair is removed: ""x"" reads as "x" with its quotes.
        QTest::newRow("one pair only") << QByteArray("[S]\r\nK=\"\"x\"\"\r\n") << "S"
                                       << "K"
                                       << "\"x\"";
        // A single quote is not a pair, so it is returned as is.
        QTest::newRow("lone quote kept") << QByteArray("[S]\r\nK=\"\r\n") << "S"
                                         << "K"
                                         << "\"";
        QTest::newRow("equals in value") << QByteArray("[S]\r\nK=a=b\r\n") << "S"
                                         << "K"
                                         << "a=b";
        QTest::newRow("empty value") << QByteArray("[S]\r\nK=\r\n") << "S"
                                     << "K"
                                     << "";
        QTest::newRow("LF lines") << QByteArray("[S]\nK=v\n") << "S"
                                  << "K"
                                  << "v";
        // This row has no line end after the value, and the BOM selects UTF-8 decoding.
        QTest::newRow("UTF-8 BOM") << QByteArray("\xEF\xBB\xBF[S]\r\nK=") + QString::fromUtf8("日本").toUtf8()
                                   << "S"
                                   << "K" << QString::fromUtf8("日本");
        // Without a BOM the same bytes are decoded as windows-31j.
        QTest::newRow("windows-31j") << QByteArray("[S]\r\nK=") + Sjis(QString::fromUtf8("受信トレイ")) +
                                            "\r\n"
                                     << "S"
                                     << "K" << QString::fromUtf8("受信トレイ");
        QTest::newRow("truncated last line") << QByteArray("[S]\r\nK=ab") << "S"
                                             << "K"
                                             << "ab";
        // Section names ignore case, so [s] names the same section, but the value from the first
        // match is returned.
        QTest::newRow("first section wins") << QByteArray("[S]\r\nK=1\r\n[s]\r\nK=2\r\n") << "S"
                                            << "K"
                                            << "1";
        QTest::newRow("key of other section") << QByteArray("[A]\r\nK=1\r\n[B]\r\nX=2\r\n") << "B"
                                              << "K" << D;
        QTest::newRow("missing section") << QByteArray("[A]\r\nK=1\r\n") << "B"
                                         << "K" << D;
        QTest::newRow("empty file") << QByteArray() << "S"
                                    << "K" << D;
        // A key that appears before any section header belongs to no section.
        QTest::newRow("key before any section") << QByteArray("K=1\r\n[S]\r\n") << "S"
                                                << "K" << D;
        QTest::newRow("comment line") << QByteArray("[S]\r\n;K=1\r\n") << "S"
                                      << "K" << D;
        // Fills 4096 bytes of non-text content. Reading must just fall back to the default.
        QByteArray Binary;
        for (int I = 0; I < 4096; ++I)
            Binary.append(char((I * 7919) & 0xFF));
        QTest::newRow("binary file") << Binary << "S"
                                     << "K" << D;
        // A 3000-character value is cut to its first 2047 characters.
        QTest::newRow("cut at 2047") << QByteArray("[S]\r\nK=") + QByteArray(3000, 'x') << "S"
                                     << "K" << QString(2047, QLatin1Char('x'));
    }
    void readString()
    {
        QFETCH(QByteArray, File);
        QFETCH(QString, Section);
        QFETCH(QString, Key);
        QFETCH(QString, Expected);
        WriteBytes(FPath, File);
        QCOMPARE(TIniFile(FPath).ReadString(Section, Key, QStringLiteral("<default>")), Expected);
    }

    void missingFileReadsDefaults()
    {
        // The folder does not exist either. Every read must return its default without creating
        // anything.
        const TIniFile Ini(FDir.filePath(QStringLiteral("none/none.ini")));
        QCOMPARE(Ini.ReadString("S", "K", "d"), QStringLiteral("d"));
        QCOMPARE(Ini.ReadInteger("S", "K", 993), 993);
        QVERIFY(Ini.ReadSections().isEmpty());
        QVERIFY(!Ini.ValueExists("S", "K"));
    }

    void readInteger_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<int>("Expected");
        QTest::newRow("decimal") << "12" << 12;
        QTest::newRow("negative") << "-5" << -5;
        QTest::newRow("hex") << "0x1F" << 31;
        QTest::newRow("hex upper X") << "0XfF" << 255;
        // All 32 bits set wraps to -1. A decimal value too large for int, like the last row, gives
        // the default 7.
        QTest::newRow("hex all bits") << "0xFFFFFFFF" << -1;
        // Incomplete hex, stray characters, text and an empty value all give the default 7.
        QTest::newRow("0x alone") << "0x" << 7;
        QTest::newRow("bad hex digit") << "0x1G" << 7;
        QTest::newRow("text") << "abc" << 7;
        QTest::newRow("empty") << "" << 7;
        QTest::newRow("trailing text") << "12a" << 7;
        QTest::newRow("too large") << "99999999999" << 7;
    }
    void readInteger()
    {
        QFETCH(QString, Value);
        QFETCH(int, Expected);
        WriteBytes(FPath, "[S]\r\nK=" + Value.toLatin1() + "\r\n");
        QCOMPARE(TIniFile(FPath).ReadInteger("S", "K", 7), Expected);
    }

    void readBool_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<bool>("Default");
        QTest::addColumn<bool>("Expected");
        QTest::newRow("1") << "1" << false << true;
        QTest::newRow("0") << "0" << true << false;
        // Any number other than zero reads as true, including hex zero read as false. Text that is
        // not a number falls back to the default.
        QTest::newRow("other number") << "-2" << false << true;
        QTest::newRow("hex zero") << "0x0" << true << false;
        QTest::newRow("empty gives default true") << "" << true << true;
        QTest::newRow("empty gives default false") << "" << false << false;
        QTest::newRow("text gives default") << "yes" << false << false;
    }
    void readBool()
    {
        QFETCH(QString, Value);
        QFETCH(bool, Default);
        QFETCH(bool, Expected);
        WriteBytes(FPath, "[S]\r\nK=" + Value.toLatin1() + "\r\n");
        QCOMPARE(TIniFile(FPath).ReadBool("S", "K", Default), Expected);
    }

    void readDate_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QDate>("Expected");
        // D is both the default and the expected result for every rejected row.
        const QDate D(2013, 10, 24);
        // Only year/month/day with slashes is accepted, with one-digit parts allowed. Dotted and
        // dashed forms and a day that does not exist give the default.
        QTest::newRow("short date") << "2021/03/07" << QDate(2021, 3, 7);
        QTest::newRow("one-digit parts") << "2021/3/7" << QDate(2021, 3, 7);
        QTest::newRow("other format") << "07.03.2021" << D;
        QTest::newRow("iso") << "2021-03-07" << D;
        QTest::newRow("no such day") << "2021/02/30" << D;
        QTest::newRow("empty") << "" << D;
    }
    void readDate()
    {
        QFETCH(QString, Value);
        QFETCH(QDate, Expected);
        WriteBytes(FPath, "[S]\r\nK=" + Value.toLatin1() + "\r\n");
        QCOMPARE(TIniFile(FPath).ReadDate("S", "K", QDate(2013, 10, 24)), Expected);
    }

    void writtenForm()
    {
        TIniFile Ini(FPath);
        Ini.WriteString("Sec", "Name", QString::fromUtf8("受信トレイ"));
        Ini.WriteInteger("Sec", "Port", -993);
        Ini.WriteBool("Other", "On", true);
        Ini.WriteDate("Other", "Date", QDate(2013, 1, 5));
        // In the expected bytes the section keeps its first spelling "[Sec]". The key takes the
        // new spelling "NAME" and stays in its old place before Port.
        Ini.WriteString("sec", "NAME", "x"); // same key, other case: replaced in place
        QCOMPARE(ReadBytes(FPath),
                 QByteArray("[Sec]\r\nNAME=x\r\nPort=-993\r\n[Other]\r\nOn=1\r\nDate=2013/01/05\r\n"));
        // A file created by the writer gets mode 0600.
        QCOMPARE(ModeOf(FPath), mode_t(0600));

        // Once every value fits windows-31j, the file is written in that encoding without a BOM.
        Ini.WriteString("Sec", "Name", QString::fromUtf8("受信トレイ"));
        QVERIFY(
            ReadBytes(FPath).startsWith("[Sec]\r\nName=" + Sjis(QString::fromUtf8("受信トレイ")) + "\r\n"));
    }

    void newKeyGoesToItsSection()
    {
        // The comment and the blank line are kept. Z joins section A, matched despite the case
        // "a", right after X and before the blank line.
        WriteBytes(FPath, "; kept\r\n[A]\r\nX=1\r\n\r\n[B]\r\nY=2\r\n");
        TIniFile(FPath).WriteString("a", "Z", "3");
        QCOMPARE(ReadBytes(FPath), QByteArray("; kept\r\n[A]\r\nX=1\r\nZ=3\r\n\r\n[B]\r\nY=2\r\n"));
    }

    // Values that reading would trim or dequote are stored so that they read back whole.
    void valuesReadBackAsWritten_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::newRow("plain") << "abc";
        QTest::newRow("empty") << "";
        QTest::newRow("blanks around") << "  a b  ";
        QTest::newRow("quoted") << "\"q\"";
        QTest::newRow("a quote only") << "\"";
        QTest::newRow("not in windows-31j") << QString::fromUtf8("Entwürfe ✓");
        QTest::newRow("Japanese") << QString::fromUtf8("送信済みメール");
    }
    void valuesReadBackAsWritten()
    {
        QFETCH(QString, Value);
        TIniFile Ini(FPath);
        Ini.WriteString("S", "K", Value);
        // Writing a second key after K shows that the stored form of K, such as a lone quote, does
        // not swallow the following line.
        Ini.WriteString("S", "After", "z");
        QCOMPARE(Ini.ReadString("S", "K", "<default>"), Value);
        QCOMPARE(Ini.ReadString("S", "After", "<default>"), QStringLiteral("z"));
    }

    void contentOutsideWindows31jIsWrittenAsUtf8()
    {
        TIniFile Ini(FPath);
        // The expected bytes start with a UTF-8 BOM. Replacing the value with plain ASCII rewrites
        // the whole file without one.
        Ini.WriteString("S", "K", QString::fromUtf8("café"));
        QVERIFY(ReadBytes(FPath).startsWith("\xEF\xBB\xBF[S]\r\n"));
        Ini.WriteString("S", "K", "cafe");
        QCOMPARE(ReadBytes(FPath), QByteArray("[S]\r\nK=cafe\r\n"));
    }

    void lineBreaksCannotAddKeys()
    {
        TIniFile Ini(FPath);
        // Line breaks inside a value must not start a new section or key. Afterwards S holds only
        // K and no Security section exists.
        Ini.WriteString("S", "K", "a\r\n[Security]\r\nUseHardwareInfo=0");
        QVERIFY(!Ini.SectionExists("Security"));
        QCOMPARE(Ini.ReadSection("S"), QStringList{"K"});
    }

    void sectionsAndKeys()
    {
        // Worked case: [One] lists b and A once each, because the repeated b is dropped, the line
        // without "=" is not a key, and z sits in the repeated [one] block. That block is also
        // missing from ReadSections.
        WriteBytes(FPath, "[One]\r\nb=1\r\nA=2\r\nb=3\r\nnoequals\r\n[Two]\r\nc=4\r\n[one]\r\nz=5\r\n");
        TIniFile Ini(FPath);
        QCOMPARE(Ini.ReadSection("ONE"), (QStringList{"b", "A"}));
        QCOMPARE(Ini.ReadSections(), (QStringList{"One", "Two"}));
        QVERIFY(Ini.SectionExists("two"));
        QVERIFY(!Ini.SectionExists("Three"));
        QVERIFY(Ini.ValueExists("one", "a"));
        QVERIFY(!Ini.ValueExists("one", "c"));

        Ini.DeleteKey("one", "B");
        QCOMPARE(Ini.ReadSection("One"), QStringList{"A"});
        // The expected bytes show that both the [One] block and the later [one] block are removed.
        Ini.EraseSection("ONE");
        QCOMPARE(ReadBytes(FPath), QByteArray("[Two]\r\nc=4\r\n"));

        // Deleting a section or key that does not exist leaves the bytes unchanged.
        const QByteArray Before = ReadBytes(FPath);
        Ini.EraseSection("Missing");
        Ini.DeleteKey("Two", "missing");
        QCOMPARE(ReadBytes(FPath), Before);
    }

    void writeRefused_data()
    {
        QTest::addColumn<QString>("Case");
        QTest::newRow("read-only file") << "file";
        QTest::newRow("folder is a file") << "notdir";
        QTest::newRow("read-only folder") << "folder";
    }
    void writeRefused()
    {
        QFETCH(QString, Case);
        // The "notdir" and "folder" cases redirect Path to a spot where writing must fail.
        QString Path = FPath;
        const QByteArray Original("[S]\r\nK=old\r\n");
        if (Case == QLatin1String("file")) {
            WriteBytes(Path, Original);
            QVERIFY(::chmod(QFile::encodeName(Path).constData(), 0444) == 0);
        } else if (Case == QLatin1String("notdir")) {
            WriteBytes(FDir.filePath("plain"), "x");
            Path = FDir.filePath("plain/t.ini");
        } else {
            // The superuser ignores folder permissions, so this case could not fail.
            if (::geteuid() == 0)
                QSKIP("the superuser may create files in any folder");
            QVERIFY(QDir(FDir.path()).mkdir("ro"));
            Path = FDir.filePath("ro/t.ini");
            WriteBytes(Path, Original);
            // The file exists before the folder becomes read-only, so only the writing inside the
            // folder is refused.
            QVERIFY(::chmod(QFile::encodeName(FDir.filePath("ro")).constData(), 0555) == 0);
        }
        const QByteArray Before = ReadBytes(Path);
        TIniFile Ini(Path);
        bool Thrown = false;
        try {
            Ini.WriteString("S", "K", "new");
        } catch (const EIniWriteError &E) {
            Thrown = true;
            // The message is the path followed by a fixed suffix, and what() returns the same text
            // as UTF-8.
            QCOMPARE(E.Message(), Path + QStringLiteral(" に書き込めません"));
            QCOMPARE(QString::fromUtf8(E.what()), E.Message());
        }
        ::chmod(QFile::encodeName(FDir.filePath("ro")).constData(), 0755);
        ::chmod(QFile::encodeName(Path).constData(), 0644);
        QVERIFY(Thrown);
        QCOMPARE(ReadBytes(Path), Before);
        // In the "notdir" case the folder path is a plain file, so the listing is empty and Before
        // is empty too, which gives 0. In the other cases only t.ini remains, which gives 1.
        QCOMPARE(QDir(QFileInfo(Path).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(),
                 Before.isEmpty() ? 0 : 1); // no temporary file left behind
    }

    void permissionBitsAndLinksKept()
    {
        WriteBytes(FPath, "[S]\r\nK=1\r\n");
        // Mode 0640 must survive a write, and writing through the link must update the target
        // while the link stays a link.
        QVERIFY(::chmod(QFile::encodeName(FPath).constData(), 0640) == 0);
        const QString Link = FDir.filePath("link.ini");
        QVERIFY(QFile::link(FPath, Link));
        TIniFile(Link).WriteString("S", "K", "2");
        QCOMPARE(ModeOf(FPath), mode_t(0640));
        QVERIFY(QFileInfo(Link).isSymLink());
        QCOMPARE(TIniFile(FPath).ReadString("S", "K", ""), QStringLiteral("2"));
    }

    // The upload run writes from its own thread while the window thread
    // writes too: no update may be lost.
    void concurrentWritersLoseNothing()
    {
        constexpr int PerThread = 40;
        // Each thread opens its own TIniFile on the same path, so nothing in one object protects
        // the other.
        auto Writer = [this](const char *Prefix) {
            TIniFile Ini(FPath);
            for (int I = 0; I < PerThread; ++I)
                Ini.WriteInteger("S", QString::fromLatin1(Prefix) + QString::number(I), I);
        };
        std::thread A(Writer, "a"), B(Writer, "b");
        A.join();
        B.join();
        // 40 keys from each thread: all 80 must be present.
        QCOMPARE(TIniFile(FPath).ReadSection("S").size(), 2 * PerThread);
    }
};

QTEST_GUILESS_MAIN(TestIniFile)
#include "tst_inifile.moc"
