/*
 * Opens the settings INI beside the program on each call and reads or writes plain and protected
 * values under the names from Settings.h. ReadProtected and WriteProtected apply UnprotectValue
 * and ProtectValue with the UseHardwareInfo flag read from the same file, so changing the flag
 * changes how the stored values decode. ReadImapAccount and SettingsComplete build on these
 * readers. The label pairs are kept as two parallel sections keyed by row number.
 */
#include "storage/Settings.h"

#include "common/CommonLib.h"
#include "storage/Protect.h"

QString SettingsFileName()
{
    return ExeFileName() + QStringLiteral(".ini");
}

TIniFile SettingsIni()
{
    return TIniFile(SettingsFileName());
}

bool ReadUseHardwareInfo(const TIniFile &Ini)
{
    return Ini.ReadBool(kSecSecurity, kKeyUseHardwareInfo, kDefaultUseHardwareInfo);
}

QString ReadProtected(const TIniFile &Ini, const QString &Section, const QString &Key, bool UseHardwareInfo)
{
    return UnprotectValue(Ini.ReadString(Section, Key, QString()), UseHardwareInfo);
}

void WriteProtected(TIniFile &Ini, const QString &Section, const QString &Key, const QString &Value,
                    bool UseHardwareInfo)
{
    // Empty stays empty, and an empty stored text reads back as empty through UnprotectValue's
    // short-text rule.
    Ini.WriteString(Section, Key, Value.isEmpty() ? QString() : ProtectValue(Value, UseHardwareInfo));
}

TImapAccountSettings ReadImapAccount(const QString &Section)
{
    const TIniFile Ini = SettingsIni();
    // The flag is read once from this file object, so User and Pass are decoded under the same
    // passphrase rule.
    const bool UseHardwareInfo = ReadUseHardwareInfo(Ini);
    TImapAccountSettings Account;
    Account.Host = Ini.ReadString(Section, kKeyHost, QString());
    Account.Port = Ini.ReadInteger(Section, kKeyPort, kDefaultImapPort);
    Account.User = ReadProtected(Ini, Section, kKeyUser, UseHardwareInfo);
    Account.Pass = ReadProtected(Ini, Section, kKeyPass, UseHardwareInfo);
    return Account;
}

bool SettingsComplete()
{
    const TIniFile Ini = SettingsIni();
    const bool Hw = ReadUseHardwareInfo(Ini);
    // Default applies only to a missing key; a key that is present but empty reads back empty and
    // fails the IsEmptyStr test.
    auto Plain = [&](const char *Section, const char *Key, const QString &Default) {
        return !IsEmptyStr(Ini.ReadString(Section, Key, Default), true);
    };
    auto Protected = [&](const char *Section, const char *Key) {
        return !IsEmptyStr(ReadProtected(Ini, Section, Key, Hw), true);
    };
    const QString Port = QString::fromLatin1(kDefaultImapPortText);
    // The checks are joined by &&, so the first missing value ends the test. The destination
    // passes with either its own Pass or the protected Token in the Gmail section.
    return Plain(kSecSrcImap4, kKeyHost, QString()) && Plain(kSecSrcImap4, kKeyPort, Port) &&
           Protected(kSecSrcImap4, kKeyUser) && Protected(kSecSrcImap4, kKeyPass) &&
           Plain(kSecDstImap4, kKeyHost, QString()) && Plain(kSecDstImap4, kKeyPort, Port) &&
           Protected(kSecDstImap4, kKeyUser) &&
           (Protected(kSecDstImap4, kKeyPass) || Protected(kSecGmail, kKeyToken));
}

bool ReadShowFailedMsg()
{
    return SettingsIni().ReadBool(kSecMsg, kKeyShowFailedMsg, kDefaultShowFailedMsg);
}

TKeyValueList ReadLabelPairs()
{
    const TIniFile Ini = SettingsIni();
    TKeyValueList Pairs;
    // Keys are taken from SrcLabel only, so a DstLabel key with no SrcLabel twin is ignored, and a
    // missing destination reads as empty.
    for (const QString &Key : Ini.ReadSection(kSecSrcLabel))
        Pairs.append(TKeyValueItem(Ini.ReadString(kSecSrcLabel, Key, QString()),
                                   Ini.ReadString(kSecDstLabel, Key, QString())));
    return Pairs;
}

void WriteLabelPairs(const TKeyValueList &Pairs)
{
    TIniFile Ini = SettingsIni();
    // Both sections are erased first so that rows beyond the new count do not survive; three pairs
    // then write keys "0", "1" and "2" in each section.
    Ini.EraseSection(kSecSrcLabel);
    Ini.EraseSection(kSecDstLabel);
    for (qsizetype Row = 0; Row < Pairs.size(); ++Row) {
        const QString Key = QString::number(Row);
        Ini.WriteString(kSecSrcLabel, Key, Pairs[Row].Key());
        Ini.WriteString(kSecDstLabel, Key, Pairs[Row].Value());
    }
}
