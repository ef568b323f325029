#pragma once

// Settings and server accounts shared by the tests that copy against a real
// Dovecot. Inline because only test executables that link the storage
// library include it.

#include "storage/Settings.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

// Accounts "s1".."sN" (sources) and "d1".."dN" (destinations), one password.
inline QMap<QString, QString> PairedAccounts(int Users, const QString &Password)
{
    QMap<QString, QString> Accounts;
    for (int I = 1; I <= Users; ++I) {
        Accounts.insert(QStringLiteral("s%1").arg(I), Password);
        Accounts.insert(QStringLiteral("d%1").arg(I), Password);
    }
    return Accounts;
}

// Stores one IMAP account (SrcImap4 or DstImap4) in the settings file.
inline void WriteImapAccount(const char *Section, const QString &Host, int Port, const QString &User,
                             const QString &Pass)
{
    TIniFile Ini = SettingsIni();
    Ini.WriteString(Section, kKeyHost, Host);
    Ini.WriteInteger(Section, kKeyPort, Port);
    WriteProtected(Ini, Section, kKeyUser, User, ReadUseHardwareInfo(Ini));
    WriteProtected(Ini, Section, kKeyPass, Pass, ReadUseHardwareInfo(Ini));
}

// Stores the label pairs (source, destination) in order.
inline void PairLabels(const QList<QPair<QString, QString>> &Pairs)
{
    TKeyValueList List;
    for (const auto &P : Pairs)
        List.append(TKeyValueItem(P.first, P.second));
    WriteLabelPairs(List);
}
