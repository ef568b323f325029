// Strings, command line, numbers, dates, program location, version text,
// shell opening and the key/value pair.

#include "common/CommonLib.h"
#include "common/KeyValueItem.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <limits>
#include <stdexcept>

namespace {

// Sets an environment variable for one test and puts the old value back.
class TEnvGuard
{
public:
    // Records whether Name was set before touching it, so the destructor can tell an unset
    // variable from one set to an empty value. A null Value unsets the variable for the test; an
    // empty but non-null one sets it to the empty string, which the "empty" row of exeFolder_data
    // relies on.
    TEnvGuard(const char *Name, const QByteArray &Value) : FName(Name), FHad(qEnvironmentVariableIsSet(Name))
    {
        // Read before the change; qgetenv gives an empty array for an unset variable, which is why
        // FHad is kept separately.
        FOld = qgetenv(Name);
        if (Value.isNull())
            qunsetenv(Name);
        else
            qputenv(Name, Value);
    }
    // Restoring in the destructor brings the old environment back even when a QVERIFY or QCOMPARE
    // returns from the test early.
    ~TEnvGuard()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; every use here passes a string
    // literal or ProgramFolderEnv.
    const char *FName;
    bool FHad;
    QByteArray FOld;
};

// Builds a local-time value; hour, minute, second and millisecond default to zero, so Local(2024,
// 5, 21) is midnight.
QDateTime Local(int Y, int M, int D, int H = 0, int N = 0, int S = 0, int Ms = 0)
{
    return QDateTime(QDate(Y, M, D), QTime(H, N, S, Ms), Qt::LocalTime);
}

} // namespace

class TestCommonLib : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs after every test function and resets the handler to an empty function, so a handler
    // that captured a finished test's locals by reference is never called again.
    void cleanup() { SetShellOpenHandler({}); }

    void isEmptyStr_data();
    void isEmptyStr();
    void dequote_data();
    void dequote();
    void replaceSubText_data();
    void replaceSubText();
    void hasSwitch_data();
    void hasSwitch();

    void formatByteSize_data();
    void formatByteSize();
    void formatCount_data();
    void formatCount();
    void formatDateTimePattern_data();
    void formatDateTimePattern();
    void formatDateRelative_data();
    void formatDateRelative();
    void formatDateRelativeDefaultsToNow();

    void exeFolder_data();
    void exeFolder();
    void runningExecutableIgnoresHome();
    void tempFolderHasDelimiter();
    void fileVersionText();

    void shellOpenUsesHandler();
    void shellOpenOnThread();
    void shellOpenWithoutHandlerPassesOneArgument_data();
    void shellOpenWithoutHandlerPassesOneArgument();

    void keyValueItemRefusesEmptyKey();
};

void TestCommonLib::isEmptyStr_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("trimFirst");
    QTest::addColumn<bool>("empty");
    // Without trimming, blanks count as text; "empty untrimmed" shows an empty string is empty
    // either way.
    QTest::newRow("blanks untrimmed") << "   " << false << false;
    QTest::newRow("blanks trimmed") << "   " << true << true;
    QTest::newRow("control characters trimmed") << "\t\r\n\x01" << true << true;
    QTest::newRow("empty untrimmed") << "" << false << true;
    QTest::newRow("text with blanks") << " a " << true << false;
    // Tab, CR, LF and U+0001 are trimmed away, but U+3000 is expected to stay, so non-ASCII spaces
    // do not count as blanks.
    QTest::newRow("ideographic space is no blank") << QString(QChar(0x3000)) << true << false;
}

void TestCommonLib::isEmptyStr()
{
    QFETCH(QString, text);
    QFETCH(bool, trimFirst);
    QFETCH(bool, empty);
    QCOMPARE(IsEmptyStr(text, trimFirst), empty);
    QCOMPARE(IsNotEmptyStr(text, trimFirst), !empty);
}

void TestCommonLib::dequote_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("trimFirst");
    QTest::addColumn<QString>("expected");
    // A single quote is not a pair, so it is returned as it is; two quotes give the empty string.
    QTest::newRow("lone quote") << "\"" << true << "\"";
    QTest::newRow("two quotes") << "\"\"" << true << "";
    QTest::newRow("quoted") << "\"abc\"" << true << "abc";
    QTest::newRow("quoted, blanks trimmed") << "  \"a b\"\t" << true << "a b";
    // Without trimming the quotes are not at the ends, so nothing is removed.
    QTest::newRow("quoted, blanks kept") << " \"abc\" " << false << " \"abc\" ";
    QTest::newRow("opening quote only") << "\"abc" << true << "\"abc";
    QTest::newRow("closing quote only") << "abc\"" << true << "abc\"";
    // Only the outer pair is removed; the quote inside stays.
    QTest::newRow("inner quotes stay") << "\"a\"b\"" << true << "a\"b";
}

void TestCommonLib::dequote()
{
    QFETCH(QString, text);
    QFETCH(bool, trimFirst);
    QFETCH(QString, expected);
    QCOMPARE(Dequote(text, trimFirst), expected);
}

void TestCommonLib::replaceSubText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("oldText");
    QTest::addColumn<QString>("newText");
    QTest::addColumn<bool>("caseSensitive");
    QTest::addColumn<bool>("replaceAll");
    QTest::addColumn<QString>("expected");
    // Case-sensitive replacing leaves the capital X; with caseSensitive false the X matches too,
    // and replaceAll false stops after the first match.
    QTest::newRow("all, case sensitive") << "aXbxcx"
                                         << "x"
                                         << "-" << true << true << "aXb-c-";
    QTest::newRow("first, ignoring case") << "aXbxc"
                                          << "x"
                                          << "--" << false << false << "a--bxc";
    QTest::newRow("all, ignoring case") << "aXbxc"
                                        << "x"
                                        << "" << false << true << "abc";
    QTest::newRow("first, case sensitive") << "aXbxcx"
                                           << "x"
                                           << "-" << true << false << "aXb-cx";
    QTest::newRow("not found") << "abc"
                               << "z"
                               << "-" << false << true << "abc";
    // An empty search text leaves the string unchanged rather than inserting at every position.
    QTest::newRow("empty old text") << "abc"
                                    << ""
                                    << "-" << true << true << "abc";
}

void TestCommonLib::replaceSubText()
{
    QFETCH(QString, text);
    QFETCH(QString, oldText);
    QFETCH(QString, newText);
    QFETCH(bool, caseSensitive);
    QFETCH(bool, replaceAll);
    QFETCH(QString, expected);
    QCOMPARE(ReplaceSubText(text, oldText, newText, caseSensitive, replaceAll), expected);
}

void TestCommonLib::hasSwitch_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("expected");
    // The match ignores letter case but must cover the whole argument, so "/Debugx" and "-debug"
    // do not match. The first element is the program name and is never tested, so {"/debug"} alone
    // gives false.
    QTest::newRow("exact") << QStringList{"prog", "/Debug"} << "/Debug" << true;
    QTest::newRow("capitals, last") << QStringList{"prog", "x", "/DEBUG"} << "/Debug" << true;
    QTest::newRow("capitals, first of several") << QStringList{"prog", "/DEBUG", "x"} << "/Debug" << true;
    QTest::newRow("further characters") << QStringList{"prog", "/Debugx"} << "/Debug" << false;
    QTest::newRow("dash instead of slash") << QStringList{"prog", "-debug"} << "/Debug" << false;
    QTest::newRow("program name is no argument") << QStringList{"/debug"} << "/Debug" << false;
    QTest::newRow("no arguments") << QStringList{"prog"} << "/Debug" << false;
    QTest::newRow("empty list") << QStringList{} << "/Debug" << false;
}

void TestCommonLib::hasSwitch()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);
    QFETCH(bool, expected);
    QCOMPARE(HasSwitch(name, arguments), expected);
}

void TestCommonLib::formatByteSize_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("expected");
    // Sizes up to 1024 are shown in bytes, larger ones in kilobytes rounded up with separators:
    // 1025 / 1024 ≈ 1.001 gives 2 KB, 1500000 / 1024 ≈ 1464.8 gives 1,465 KB, and 5 × 1024³ / 1024
    // is exactly 5,242,880 KB. A negative size gives the empty string.
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1") << qint64(1) << "1 B";
    QTest::newRow("1024") << qint64(1024) << "1024 B";
    QTest::newRow("1025") << qint64(1025) << "2 KB";
    QTest::newRow("2048") << qint64(2048) << "2 KB";
    QTest::newRow("1500000") << qint64(1500000) << "1,465 KB";
    QTest::newRow("5 GiB") << qint64(5) * 1024 * 1024 * 1024 << "5,242,880 KB";
    QTest::newRow("-1") << qint64(-1) << "";
}

void TestCommonLib::formatByteSize()
{
    QFETCH(qint64, size);
    QFETCH(QString, expected);
    QCOMPARE(FormatByteSize(size), expected);
}

void TestCommonLib::formatCount_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("0") << qint64(0) << "0";
    QTest::newRow("999") << qint64(999) << "999";
    QTest::newRow("1000") << qint64(1000) << "1,000";
    QTest::newRow("1234567") << qint64(1234567) << "1,234,567";
    QTest::newRow("-1234") << qint64(-1234) << "-1,234";
    // The lowest qint64 has no positive counterpart in qint64, yet it is expected in full with its
    // sign and separators.
    QTest::newRow("lowest") << std::numeric_limits<qint64>::min() << "-9,223,372,036,854,775,808";
}

void TestCommonLib::formatCount()
{
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    QCOMPARE(FormatCount(n), expected);
}

void TestCommonLib::formatDateTimePattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QString>("expected");
    // Month, day, hour, minute and second are single digits and the milliseconds two, so every row
    // shows whether a pattern pads.
    const QDateTime V = Local(2024, 3, 7, 9, 5, 4, 21);
    QTest::newRow("h:nn") << "h:nn" << V << "9:05";
    QTest::newRow("m/dd hh:nn") << "m/dd hh:nn" << V << "3/07 09:05";
    QTest::newRow("yyyy/mm/dd hh:nn") << "yyyy/mm/dd hh:nn" << V << "2024/03/07 09:05";
    // The same letters mean month or minutes by context: after an hour part mm and m are minutes,
    // and after a date part m is the month again, as "hh:mm d/m" giving "09:05 7/3" shows.
    QTest::newRow("mm after hh is minutes") << "hh:mm" << V << "09:05";
    QTest::newRow("m after h is minutes") << "h:m" << V << "9:5";
    QTest::newRow("month again after a date part") << "hh:mm d/m" << V << "09:05 7/3";
    QTest::newRow("two-digit year, seconds, milliseconds") << "yy/m/d h:n:ss.zzz" << V << "24/3/7 9:5:04.021";
    // Text in single or double quotes is copied without the quotes; letters outside quotes are
    // pattern parts in either case, as the upper-case row shows.
    QTest::newRow("quoted text") << "'at' hh\"h\"" << V << "at 09h";
    QTest::newRow("month and day names") << "ddd mmm" << V << "Thu Mar";
    QTest::newRow("other text copied") << "yyyy年m月d日" << V << "2024年3月7日";
    QTest::newRow("upper case letters") << "YYYY/MM/DD HH:NN" << V << "2024/03/07 09:05";
    // An invalid value is formatted as the zero date-time, the same text as the "zero, formatted"
    // row of formatDateRelative_data.
    QTest::newRow("invalid is the zero date") << "yyyy/mm/dd hh:nn" << QDateTime() << "1899/12/30 00:00";
}

void TestCommonLib::formatDateTimePattern()
{
    QFETCH(QString, pattern);
    QFETCH(QDateTime, value);
    QFETCH(QString, expected);
    QCOMPARE(FormatDateTimePattern(pattern, value), expected);
}

void TestCommonLib::formatDateRelative_data()
{
    QTest::addColumn<bool>("emptyIfZero");
    QTest::addColumn<QDateTime>("value");
    QTest::addColumn<QString>("expected");
    // Reference: 20 May 2024, 14:00.
    QTest::newRow("today") << true << Local(2024, 5, 20, 9, 5) << "9:05";
    QTest::newRow("today, last second") << true << Local(2024, 5, 20, 23, 59, 59) << "23:59";
    QTest::newRow("tomorrow") << true << Local(2024, 5, 21, 0, 0) << "5/21 00:00";
    QTest::newRow("same year") << true << Local(2024, 3, 7, 9, 5) << "3/07 09:05";
    QTest::newRow("earlier year") << true << Local(2023, 3, 7, 9, 5) << "2023/03/07 09:05";
    QTest::newRow("new year's eve before") << true << Local(2023, 12, 31, 23, 59) << "2023/12/31 23:59";
    QTest::newRow("zero, empty") << true << ZeroDateTime() << "";
    QTest::newRow("before zero, empty") << true << Local(1899, 1, 1) << "";
    QTest::newRow("invalid, empty") << true << QDateTime() << "";
    QTest::newRow("zero, formatted") << false << ZeroDateTime() << "1899/12/30 00:00";
}

void TestCommonLib::formatDateRelative()
{
    QFETCH(bool, emptyIfZero);
    QFETCH(QDateTime, value);
    QFETCH(QString, expected);
    // The fixed reference makes the rows independent of the current date; the three patterns are
    // for the same day, the same year and any other year.
    const QDateTime Reference = Local(2024, 5, 20, 14, 0);
    QCOMPARE(FormatDateRelative(emptyIfZero, "h:nn", "m/dd hh:nn", value, Reference, "yyyy/mm/dd hh:nn"),
             expected);
}

void TestCommonLib::formatDateRelativeDefaultsToNow()
{
    // A zero or an invalid reference is expected to mean the current moment, so Now falls on the
    // same day and uses the first pattern.
    const QDateTime Now = QDateTime::currentDateTime();
    const QString Expected = FormatDateTimePattern("h:nn", Now);
    QCOMPARE(FormatDateRelative(true, "h:nn", "m/dd hh:nn", Now, ZeroDateTime(), "yyyy/mm/dd hh:nn"),
             Expected);
    QCOMPARE(FormatDateRelative(true, "h:nn", "m/dd hh:nn", Now, QDateTime(), "yyyy/mm/dd hh:nn"), Expected);
    // A date one year back cannot be in the current year, so the third pattern, here just "yyyy",
    // is chosen.
    const QDateTime LastYear = Now.addYears(-1);
    QCOMPARE(FormatDateRelative(true, "h:nn", "m/dd hh:nn", LastYear, QDateTime(), "yyyy"),
             QString::number(LastYear.date().year()));
}

void TestCommonLib::exeFolder_data()
{
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("expected");
    // Unset or empty, the override is ignored and the application's folder is used; otherwise the
    // value is cleaned of "." and "..", loses its trailing delimiter and, if relative, is resolved
    // against the current folder.
    QTest::newRow("unset") << QByteArray() << QCoreApplication::applicationDirPath();
    QTest::newRow("empty") << QByteArray("") << QCoreApplication::applicationDirPath();
    QTest::newRow("cleaned") << QByteArray("/tmp/abc/../def/") << "/tmp/def";
    QTest::newRow("relative") << QByteArray("rel/./dir") << QDir::currentPath() + "/rel/dir";
    QTest::newRow("root") << QByteArray("/") << "/";
}

void TestCommonLib::exeFolder()
{
    QFETCH(QByteArray, home);
    QFETCH(QString, expected);
    const TEnvGuard Env(ProgramFolderEnv, home);
    // The root "/" already ends with the delimiter, so none is added; "/tmp/def" becomes
    // "/tmp/def/".
    const QString WithDelimiter = expected.endsWith('/') ? expected : expected + '/';
    QCOMPARE(ExeFolder(false), expected);
    QCOMPARE(ExeFolder(true), WithDelimiter);
    // The executable is expected to be "tidewell" in whatever folder the override picks.
    QCOMPARE(ExeFileName(), WithDelimiter + "tidewell");
}

void TestCommonLib::runningExecutableIgnoresHome()
{
    const TEnvGuard Env(ProgramFolderEnv, "/tmp/elsewhere");
    // The running executable's path comes from the application, not from the override set above.
    QCOMPARE(RunningExecutablePath(), QCoreApplication::applicationFilePath());
    QVERIFY(QFileInfo(RunningExecutablePath()).isExecutable());
}

void TestCommonLib::tempFolderHasDelimiter()
{
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    {
        // A TMPDIR that already ends in "/" is expected back with a single delimiter.
        const TEnvGuard Env("TMPDIR", QFile::encodeName(Dir.path() + "/"));
        QCOMPARE(TempFolder(), Dir.path() + "/");
    }
    // The inner scope has already put TMPDIR back, so this guard saves the original value again. A
    // folder that does not exist is expected to fall back to "/tmp/".
    const TEnvGuard Env("TMPDIR", QFile::encodeName(Dir.filePath("missing")));
    QCOMPARE(TempFolder(), "/tmp/");
}

void TestCommonLib::fileVersionText()
{
    // The emptiness check keeps the comparisons below from passing on two empty strings.
    const QString Version = QStringLiteral(TIDEWELL_VERSION);
    QVERIFY(!Version.isEmpty());
    QCOMPARE(GetFileVersionText(), Version);
    QCOMPARE(GetFileVersionText(QCoreApplication::applicationFilePath()), Version);
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    // A missing file means the running executable.
    QCOMPARE(GetFileVersionText(Dir.filePath("missing.exe")), Version);
    // An existing file that is not the running executable yields the empty string.
    QFile Other(Dir.filePath("other.exe"));
    QVERIFY(Other.open(QIODevice::WriteOnly));
    Other.close();
    QCOMPARE(GetFileVersionText(Other.fileName()), QString());
}

void TestCommonLib::shellOpenUsesHandler()
{
    QStringList Seen;
    bool Answer = true;
    // The handler records every name that reaches it and returns whatever Answer holds, so
    // ShellOpen's result is checked to follow the handler's.
    SetShellOpenHandler([&](const QString &File) {
        Seen << File;
        return Answer;
    });
    QVERIFY(ShellOpen("https://example.invalid/auth?a=1&b=2"));
    Answer = false;
    // The second argument is not passed on; only the file name is recorded.
    QVERIFY(!ShellOpen("/tmp/some folder", "ignored"));
    // An empty name is refused before the handler, which is why Seen ends with only two entries.
    QVERIFY(!ShellOpen(QString()));
    QCOMPARE(Seen, (QStringList{"https://example.invalid/auth?a=1&b=2", "/tmp/some folder"}));
}

void TestCommonLib::shellOpenOnThread()
{
    // The handler runs on another thread while the test polls on this one, so Seen and
    // OnOtherThread are only touched under Lock.
    QMutex Lock;
    QStringList Seen;
    bool OnOtherThread = false;
    QThread *const MainThread = QThread::currentThread();
    SetShellOpenHandler([&](const QString &File) {
        QMutexLocker Guard(&Lock);
        Seen << File;
        OnOtherThread = QThread::currentThread() != MainThread;
        return false; // a failure on the thread does not change the answer
    });
    // With the third argument true the call is expected to return true at once and open the file
    // on another thread.
    QVERIFY(ShellOpen("/tmp/cache root", QString(), true));
    // The lambda is called anew on each try, and events are processed between tries for up to 5000
    // ms.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            QMutexLocker Guard(&Lock);
            return !Seen.isEmpty();
        }(),
        5000);
    // Held to the end of the test so the reads below cannot race a late write from the handler
    // thread.
    QMutexLocker Guard(&Lock);
    QCOMPARE(Seen, QStringList{"/tmp/cache root"});
    QVERIFY(OnOtherThread);
}

void TestCommonLib::shellOpenWithoutHandlerPassesOneArgument_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("received");
    // The whole name, with blanks, semicolon, $( ) and both kinds of quote, must reach the opener
    // unchanged as one argument, with no shell interpreting it.
    QTest::newRow("blanks and shell characters") << "/tmp/a b;touch x$(id)'\""
                                                 << "/tmp/a b;touch x$(id)'\"";
    // A name starting with "-" is expected to arrive as "./-n", so the opener cannot read it as an
    // option.
    QTest::newRow("leading dash") << "-n"
                                  << "./-n";
}

void TestCommonLib::shellOpenWithoutHandlerPassesOneArgument()
{
    QFETCH(QString, file);
    QFETCH(QString, received);
    QTemporaryDir Dir;
    QVERIFY(Dir.isValid());
    // A stand-in desktop opener that writes its argument count and arguments.
    const QString Out = Dir.filePath("args.txt");
    QFile Script(Dir.filePath("xdg-open"));
    QVERIFY(Script.open(QIODevice::WriteOnly));
    // The script writes a ".part" file and then renames it, so the file the test waits for appears
    // only once complete. Its first line is the argument count, then each argument on its own
    // line.
    Script.write("#!/bin/sh\n{ echo \"$#\"; for a in \"$@\"; do echo \"$a\"; done; } > \"" +
                 QFile::encodeName(Out) + ".part\"\nmv \"" + QFile::encodeName(Out) + ".part\" \"" +
                 QFile::encodeName(Out) + "\"\n");
    Script.close();
    QVERIFY(Script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // Putting the temporary folder first on PATH makes this script the xdg-open that is found; the
    // guard puts PATH back afterwards.
    const TEnvGuard Env("PATH", QFile::encodeName(Dir.path()) + ":" + qgetenv("PATH"));

    QVERIFY(ShellOpen(file));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(Out), 10000);
    QFile Result(Out);
    QVERIFY(Result.open(QIODevice::ReadOnly));
    // The leading "1" shows that exactly one argument was passed.
    QCOMPARE(QString::fromUtf8(Result.readAll()), "1\n" + received + "\n");
}

void TestCommonLib::keyValueItemRefusesEmptyKey()
{
    // The constructor is expected to accept an empty key; only SetKey refuses it.
    TKeyValueItem Item(QString(), "value");
    QCOMPARE(Item.Key(), QString());
    Item.SetKey("INBOX");
    // SetKey is expected to throw std::invalid_argument with this message and to leave both key
    // and value as they were.
    try {
        Item.SetKey(QString());
        QFAIL("an empty key was accepted");
    } catch (const std::invalid_argument &E) {
        QCOMPARE(QString::fromUtf8(E.what()), "Key is empty.");
    }
    QCOMPARE(Item.Key(), "INBOX");
    QCOMPARE(Item.Value(), "value");
}

QTEST_GUILESS_MAIN(TestCommonLib)
#include "tst_commonlib.moc"
