/*
 * Tests the settings file in the program folder: reading and writing IMAP accounts with a
 * protected user and password, the readiness check SettingsComplete, and the label pairs kept in
 * the SrcLabel and DstLabel sections. Every test starts from an empty temporary folder set through
 * ProgramFolderEnv in init. WriteCompleteSettings builds the baseline that the readiness rows
 * change one key at a time. It protects values under the same hardware setting it stores in the
 * Security section, because reading decodes them under that setting.
 */
#include "common/CommonLib.h"
#include "storage/Settings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestSettings : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> FHome;

    // Writes the file byte for byte, replacing any content, so sections can be set up in an exact
    // order.
    static void WriteRaw(const QByteArray &Bytes)
    {
        QFile F(SettingsFileName());
        QVERIFY(F.open(QIODevice::WriteOnly | QIODevice::Truncate));
        F.write(Bytes);
    }

    // Both accounts filled in, the destination with a password.
    static void WriteCompleteSettings(bool UseHardwareInfo)
    {
        TIniFile Ini = SettingsIni();
        Ini.WriteBool(kSecSecurity, kKeyUseHardwareInfo, UseHardwareInfo);
        // Both sections get identical values, so a single change is enough to break readiness.
        for (const char *Section : {kSecSrcImap4, kSecDstImap4}) {
            Ini.WriteString(Section, kKeyHost, QStringLiteral("imap.example.jp"));
            Ini.WriteString(Section, kKeyPort, QStringLiteral("993"));
            WriteProtected(Ini, Section, kKeyUser, QStringLiteral("user@example.jp"), UseHardwareInfo);
            WriteProtected(Ini, Section, kKeyPass, QStringLiteral("password"), UseHardwareInfo);
        }
    }

private Q_SLOTS:
    void init()
    {
        FHome = std::make_unique<QTemporaryDir>();
        QVERIFY(FHome->isValid());
        qputenv(ProgramFolderEnv, QFile::encodeName(FHome->path()));
    }

    void noSettingsFile()
    {
        // With no file, the readers return defaults: port 993, failure messages shown, hardware
        // key used and no label pairs.
        QCOMPARE(SettingsFileName(), FHome->path() + QStringLiteral("/tidewell.ini"));
        const TImapAccountSettings Account = ReadImapAccount(kSecSrcImap4);
        QCOMPARE(Account.Host, QString());
        QCOMPARE(Account.Port, 993);
        QCOMPARE(Account.User, QString());
        QCOMPARE(Account.Pass, QString());
        QVERIFY(!SettingsComplete());
        QVERIFY(ReadShowFailedMsg());
        QVERIFY(ReadUseHardwareInfo(SettingsIni()));
        QVERIFY(ReadLabelPairs().isEmpty());
        // Reading must not create the file.
        QVERIFY(!QFile::exists(SettingsFileName()));
    }

    void accountRoundTrip_data()
    {
        QTest::addColumn<bool>("UseHardwareInfo");
        QTest::newRow("with hardware key") << true;
        QTest::newRow("without") << false;
    }
    void accountRoundTrip()
    {
        QFETCH(bool, UseHardwareInfo);
        WriteCompleteSettings(UseHardwareInfo);
        TIniFile Ini = SettingsIni();
        // "0x3E1" is hexadecimal for 993 (3*256 + 14*16 + 1), and the port reader must accept it.
        Ini.WriteString(kSecDstImap4, kKeyPort, QStringLiteral("0x3E1"));
        // The user name is stored protected, not as plain text.
        QVERIFY(!Ini.ReadString(kSecDstImap4, kKeyUser, QString()).contains(QStringLiteral("user")));
        const TImapAccountSettings Account = ReadImapAccount(kSecDstImap4);
        QCOMPARE(Account.Host, QStringLiteral("imap.example.jp"));
        QCOMPARE(Account.Port, 993);
        QCOMPARE(Account.User, QStringLiteral("user@example.jp"));
        QCOMPARE(Account.Pass, QStringLiteral("password"));

        // Protected under the other setting: reads as empty.
        Ini.WriteBool(kSecSecurity, kKeyUseHardwareInfo, !UseHardwareInfo);
        QCOMPARE(ReadImapAccount(kSecDstImap4).User, QString());
        // An undecodable user counts as missing, so readiness fails too.
        QVERIFY(!SettingsComplete());
    }

    void readiness_data()
    {
        // Each row names one change in words (an action, the section Src or Dst, and the key) and
        // says whether the settings are still complete afterwards.
        QTest::addColumn<QString>("Change");
        QTest::addColumn<bool>("Complete");
        QTest::newRow("all filled in") << "" << true;
        // A missing port falls back to 993, but a port written empty makes the settings
        // incomplete.
        QTest::newRow("port missing: 993") << "delete Src Port" << true;
        QTest::newRow("port written empty") << "empty Src Port" << false;
        QTest::newRow("host of blanks") << "blank Dst Host" << false;
        // A user made only of a tab, a blank and a control character counts as empty.
        QTest::newRow("user of control characters") << "control Src User" << false;
        QTest::newRow("source password missing") << "delete Src Pass" << false;
        QTest::newRow("destination password missing") << "delete Dst Pass" << false;
        // With a refresh token in the Gmail section, the destination needs no password.
        QTest::newRow("token instead of password") << "delete Dst Pass, token" << true;
        QTest::newRow("damaged user") << "damage Dst User" << false;
    }
    void readiness()
    {
        QFETCH(QString, Change);
        QFETCH(bool, Complete);
        WriteCompleteSettings(false);
        TIniFile Ini = SettingsIni();
        // Anything without "Src" goes to the destination section, and anything without Port, Host
        // or User changes the password.
        const char *Section = Change.contains(QLatin1String("Src")) ? kSecSrcImap4 : kSecDstImap4;
        const char *Key = Change.contains(QLatin1String("Port"))   ? kKeyPort
                          : Change.contains(QLatin1String("Host")) ? kKeyHost
                          : Change.contains(QLatin1String("User")) ? kKeyUser
                                                                   : kKeyPass;
        // Applies the named change; the damage case drops the last eight characters of the
        // protected text so that it no longer decodes.
        if (Change.startsWith(QLatin1String("delete")))
            Ini.DeleteKey(Section, Key);
        else if (Change.startsWith(QLatin1String("empty")))
            Ini.WriteString(Section, Key, QString());
        else if (Change.startsWith(QLatin1String("blank")))
            Ini.WriteString(Section, Key, QStringLiteral("   "));
        else if (Change.startsWith(QLatin1String("control")))
            WriteProtected(Ini, Section, Key, QStringLiteral("\t \x01"), false);
        else if (Change.startsWith(QLatin1String("damage")))
            Ini.WriteString(Section, Key, Ini.ReadString(Section, Key, QString()).chopped(8));
        if (Change.endsWith(QLatin1String("token")))
            WriteProtected(Ini, kSecGmail, kKeyToken, QStringLiteral("1//refresh-token"), false);
        QCOMPARE(SettingsComplete(), Complete);
        // Although the empty port makes readiness fail, the account reader still reports 993.
        if (Change == QLatin1String("empty Src Port"))
            QCOMPARE(ReadImapAccount(kSecSrcImap4).Port, 993);
    }

    void labelPairsFollowSourceKeys()
    {
        // DstLabel entries are matched to SrcLabel entries by key: 7 has no source and is ignored,
        // and 2 has no destination and gets an empty value.
        WriteRaw("[DstLabel]\r\n7=Lost\r\n0=Dst0\r\n5=Dst5\r\n"
                 "[SrcLabel]\r\n0=INBOX\r\n2=Sent\r\n5=Drafts\r\n");
        // The order follows the source keys 0, 2, 5, not the order of the destination section.
        const TKeyValueList Pairs = ReadLabelPairs();
        QCOMPARE(Pairs.size(), 3);
        QCOMPARE(Pairs[0].Key(), QStringLiteral("INBOX"));
        QCOMPARE(Pairs[0].Value(), QStringLiteral("Dst0"));
        QCOMPARE(Pairs[1].Key(), QStringLiteral("Sent"));
        QCOMPARE(Pairs[1].Value(), QString());
        QCOMPARE(Pairs[2].Key(), QStringLiteral("Drafts"));
        QCOMPARE(Pairs[2].Value(), QStringLiteral("Dst5"));
    }

    void writeLabelPairsReplacesBothSections()
    {
        // The stale keys 9 in both label sections must vanish, while the Msg section between them
        // stays.
        WriteRaw("[SrcLabel]\r\n0=Old\r\n9=Stale\r\n[Msg]\r\nEraseCache=1\r\n[DstLabel]\r\n9=Stale\r\n");
        const QString Japanese = QString::fromUtf8("受信トレイ");
        WriteLabelPairs({TKeyValueItem(QStringLiteral("INBOX"), Japanese),
                         TKeyValueItem(QStringLiteral(" Spaced "), QString())});
        const TIniFile Ini = SettingsIni();
        // Pairs are renumbered from 0 in list order.
        QCOMPARE(Ini.ReadSection(kSecSrcLabel), (QStringList{"0", "1"}));
        QCOMPARE(Ini.ReadSection(kSecDstLabel), (QStringList{"0", "1"}));
        QVERIFY(Ini.ReadBool(kSecMsg, kKeyEraseCache, false));
        const TKeyValueList Pairs = ReadLabelPairs();
        QCOMPARE(Pairs.size(), 2);
        QCOMPARE(Pairs[0].Value(), Japanese);
        // Blanks around a label are kept as written.
        QCOMPARE(Pairs[1].Key(), QStringLiteral(" Spaced "));
        QCOMPARE(Pairs[1].Value(), QString());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
