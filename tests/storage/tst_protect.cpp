/*
 * Tests ProtectValue and UnprotectValue, which turn a setting into 16 letters or digits of salt
 * followed by Base64 text and back again. Protection can optionally be bound to a hardware key of
 * the program folder's volume, and HardwareKey and Md5Id are tested as well. Protecting the same
 * value twice must give different texts that both decode. Decoding with the other hardware
 * setting, or decoding damaged or plain text, gives an empty string, while text of at most 16
 * characters passes through unchanged. ProgramFolderEnv points at one temporary folder shared by
 * all tests of the object.
 */
#include "common/CommonLib.h"
#include "platform/VolumeInfo.h"
#include "storage/Protect.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

class TestProtect : public QObject
{
    Q_OBJECT

    QTemporaryDir FHome;

    // Lowercase hexadecimal MD5, the form the expected values are compared in.
    static QString Md5Hex(const QByteArray &Bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Md5).toHex());
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(FHome.isValid());
        qputenv(ProgramFolderEnv, QFile::encodeName(FHome.path()));
    }

    void protectedForm_data()
    {
        // Each row gives the value, the hardware setting and the exact length of the protected
        // text.
        QTest::addColumn<QString>("Value");
        QTest::addColumn<bool>("UseHardwareInfo");
        QTest::addColumn<int>("Length");
        // The lengths fit 16 salt characters plus the Base64 of 40 bytes and two bytes per UTF-16
        // unit: "a" gives 42 bytes, 56 Base64 characters, 72 in all.
        QTest::newRow("one character") << "a" << true << 72;
        QTest::newRow("one character, no hardware") << "a" << false << 72;
        // "12345678" gives 16 + 40 = 56 bytes, 76 Base64 characters and 92 in all.
        QTest::newRow("eight characters: no partial block") << "12345678" << true << 92;
        // Five characters give 50 bytes, which Base64 turns into 17 groups of four.
        QTest::newRow("Japanese") << QString::fromUtf8("パスワード") << false << 16 + 4 * 17;
    }
    void protectedForm()
    {
        QFETCH(QString, Value);
        QFETCH(bool, UseHardwareInfo);
        QFETCH(int, Length);
        const QString A = ProtectValue(Value, UseHardwareInfo);
        const QString B = ProtectValue(Value, UseHardwareInfo);
        QCOMPARE(A.size(), Length);
        static const QRegularExpression Form(QStringLiteral("^[A-Za-z0-9]{16}[A-Za-z0-9+/]+=*$"));
        QVERIFY(Form.match(A).hasMatch());
        // Fresh random salt makes each result differ, including its leading 16 characters.
        QVERIFY(A != B);
        QVERIFY(A.left(16) != B.left(16));
        QCOMPARE(UnprotectValue(A, UseHardwareInfo), Value);
        QCOMPARE(UnprotectValue(B, UseHardwareInfo), Value);
        // Bound to the setting it was written with.
        QCOMPARE(UnprotectValue(A, !UseHardwareInfo), QString());
    }

    void emptyValueIsEmptyText()
    {
        QCOMPARE(ProtectValue(QString(), true), QString());
        QCOMPARE(ProtectValue(QString(), false), QString());
    }

    void unprotect_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<QString>("Expected");
        // Protected without the hardware key, so these rows do not depend on the volume.
        const QString Good = ProtectValue(QStringLiteral("secret"), false);
        QString DamagedData = Good;
        // Index 40 lies in the Base64 part; the character is swapped for another letter so the
        // text stays well formed.
        DamagedData[40] = DamagedData[40] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QString DamagedSalt = Good;
        // Changing the first salt character must also make decoding fail.
        DamagedSalt[0] = DamagedSalt[0] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("pre-filled account") << "@gmail.com"
                                            << "@gmail.com";
        // Text of up to 16 characters cannot be protected text, so it is returned as it is.
        QTest::newRow("16 characters pass") << "0123456789abcdef"
                                            << "0123456789abcdef";
        // Longer text is taken as protected, and if it does not decode the result is empty.
        QTest::newRow("17 characters never protected") << "0123456789abcdefg"
                                                       << "";
        QTest::newRow("plain password") << "correct horse battery staple"
                                        << "";
        QTest::newRow("protected") << Good << "secret";
        QTest::newRow("damaged data") << DamagedData << "";
        QTest::newRow("damaged value salt") << DamagedSalt << "";
        // The first 60 characters are not a whole protected value.
        QTest::newRow("cut short") << Good.left(60) << "";
    }
    void unprotect()
    {
        QFETCH(QString, Text);
        QFETCH(QString, Expected);
        QCOMPARE(UnprotectValue(Text, false), Expected);
    }

    void valueEndsAtNul()
    {
        // Decoding cuts the value at the embedded NUL.
        const QString Value = QStringLiteral("pass") + QChar(0) + QStringLiteral("word");
        QCOMPARE(UnprotectValue(ProtectValue(Value, true), true), QStringLiteral("pass"));
    }

    // The hardware key names the volume of the program folder: five figures
    // concatenated, the serial number as eight uppercase hexadecimal digits.
    void hardwareKeyForm()
    {
        // Rebuilds the expected hardware key from the volume figures for the executable's path.
        const TVolumeInfo Info = QueryVolumeInfo(ExeFileName());
        QVERIFY(Info.Ok);
        const QString Text =
            QString::number(Info.DriveType) + Info.FileSystemName + QString::number(Info.MaxComponentLength) +
            QString::number(Info.SerialNumber, 16).toUpper().rightJustified(8, QLatin1Char('0')) +
            QString::number(Info.SizeBytes);
        QCOMPARE(HardwareKey(ExeFileName()), Md5Hex(Text.toLatin1()));
        // Another path in the program folder lies on the same volume and so gives the same key.
        QCOMPARE(HardwareKey(ExeFileName()), HardwareKey(ExeFolder(true) + QStringLiteral("other")));
    }

    void movedToAnotherVolume()
    {
        const QString Bound = ProtectValue(QStringLiteral("secret"), true);
        const QString Free = ProtectValue(QStringLiteral("secret"), false);
        // /proc is a separate volume, so its key differs.
        QVERIFY(HardwareKey(QStringLiteral("/proc/tidewell")) != HardwareKey(ExeFileName()));
        // Moving the program folder to /proc changes the hardware key used for decoding; only the
        // value protected without it still decodes.
        qputenv(ProgramFolderEnv, "/proc");
        QCOMPARE(UnprotectValue(Bound, true), QString());
        QCOMPARE(UnprotectValue(Free, false), QStringLiteral("secret"));
    }

    void md5Id_data()
    {
        QTest::addColumn<QString>("Text");
        QTest::addColumn<bool>("UseUtf8");
        QTest::addColumn<QString>("Expected");
        // The encoding the ANSI form is expected to use for Japanese text.
        QStringEncoder Sjis("windows-31j");
        const QString Inbox = QString::fromUtf8("受信トレイ");
        QTest::newRow("empty") << "" << true << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc, UTF-8") << "abc" << true << "900150983cd24fb0d6963f7d28e17f72";
        // ASCII text has the same bytes in both encodings, so the hashes match.
        QTest::newRow("abc, ANSI") << "abc" << false << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("Japanese, UTF-8") << Inbox << true << Md5Hex(Inbox.toUtf8());
        QTest::newRow("Japanese, ANSI") << Inbox << false << Md5Hex(Sjis.encode(Inbox));
        // For text that windows-31j cannot encode, the ANSI form hashes the UTF-8 bytes instead.
        QTest::newRow("outside windows-31j, ANSI")
            << QString::fromUtf8("café") << false << Md5Hex(QString::fromUtf8("café").toUtf8());
    }
    void md5Id()
    {
        QFETCH(QString, Text);
        QFETCH(bool, UseUtf8);
        QFETCH(QString, Expected);
        QCOMPARE(Md5Id(Text, UseUtf8), Expected);
    }

    void md5IdSeparatesNonAsciiTexts()
    {
        for (const bool Utf8 : {true, false}) {
            QVERIFY(Md5Id(QString::fromUtf8("受信abc"), Utf8) != Md5Id(QString::fromUtf8("送信abc"), Utf8));
            QVERIFY(Md5Id(QString::fromUtf8("café"), Utf8) != Md5Id(QString::fromUtf8("cafè"), Utf8));
        }
        // Japanese text has different bytes in the two encodings, so the two forms give different
        // IDs.
        QVERIFY(Md5Id(QString::fromUtf8("受信"), true) != Md5Id(QString::fromUtf8("受信"), false));
    }
};

QTEST_GUILESS_MAIN(TestProtect)
#include "tst_protect.moc"
