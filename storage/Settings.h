#pragma once

#include "common/KeyValueItem.h"
#include "platform/IniFile.h"

#include <QDate>
#include <QString>

// The settings file beside the program and the names of its sections and
// keys. Nothing is cached: every function opens the file anew.

// --- sections ---------------------------------------------------------------
inline constexpr auto kSecSecurity = "Security";
inline constexpr auto kSecSrcImap4 = "SrcImap4";
inline constexpr auto kSecDstImap4 = "DstImap4";
inline constexpr auto kSecGmail = "Gmail";
inline constexpr auto kSecContactList = "ContactList";
inline constexpr auto kSecMsg = "Msg";
inline constexpr auto kSecStartup = "Startup";
inline constexpr auto kSecPosition = "Position";
inline constexpr auto kSecHeader = "Header";
inline constexpr auto kSecSrcLabel = "SrcLabel";
inline constexpr auto kSecDstLabel = "DstLabel";

// --- keys -------------------------------------------------------------------
inline constexpr auto kKeyUseHardwareInfo = "UseHardwareInfo"; // Security, Boolean
inline constexpr auto kKeyHost = "Host";                       // SrcImap4/DstImap4, Text
inline constexpr auto kKeyPort = "Port";                       // SrcImap4/DstImap4, Integer
inline constexpr auto kKeyUser = "User";                       // SrcImap4/DstImap4, Protected
inline constexpr auto kKeyPass = "Pass";                       // SrcImap4/DstImap4, Protected
inline constexpr auto kKeyToken = "Token";                     // DstImap4 and Gmail, Protected
inline constexpr auto kKeyEnabled = "Enabled";                 // ContactList, Boolean
inline constexpr auto kKeyMax = "Max";                         // ContactList, Integer
inline constexpr auto kKeyShowFailedMsg = "ShowFailedMsg";     // Msg, Boolean
inline constexpr auto kKeyEraseCache = "EraseCache";           // Msg, Boolean
inline constexpr auto kKeyDate = "Date";                       // Msg, Date
inline constexpr auto kKeyCacheBackup = "CacheBackup";         // Msg, Boolean
inline constexpr auto kKeyReload = "Reload";                   // Startup, Boolean
inline constexpr auto kKeyLeft = "Left";                       // Position, Integer
inline constexpr auto kKeyTop = "Top";
inline constexpr auto kKeyWidth = "Width";
inline constexpr auto kKeyHeight = "Height";
// Header: keys "1".."6" (column index), SrcLabel/DstLabel: keys "0", "1", ... (row).

// --- defaults ---------------------------------------------------------------
inline constexpr bool kDefaultUseHardwareInfo = true;
inline constexpr int kDefaultImapPort = 993;
inline constexpr auto kDefaultImapPortText = "993";
inline constexpr bool kDefaultContactEnabled = false;
inline constexpr int kDefaultContactMax = 1000;
inline constexpr int kMinContactMax = 100;
inline constexpr bool kDefaultShowFailedMsg = true;
inline constexpr bool kDefaultEraseCache = false;
inline constexpr bool kDefaultCacheBackup = false;
inline constexpr bool kDefaultStartupReload = false;
// Design widths of the main list's columns 1 to 6 (column 0 sizes itself).
inline constexpr int kDefaultHeaderWidths[] = {140, 100, 120, 120, 80, 90};
// The target date: a downloaded message dated before it is skipped.
inline QDate DefaultTargetDate()
{
    return QDate(2013, 10, 24);
}

// Pre-fills of the settings dialog for an empty field (never stored by themselves).
inline constexpr auto kPrefillSrcHost = "imap.spmode.ne.jp";
inline constexpr auto kPrefillDstHost = "imap.gmail.com";
inline constexpr auto kPrefillDstUser = "@gmail.com"; // 16 characters at most: reads back unprotected

// --- access -------------------------------------------------------------------

// The program file's path with ".ini": "<program folder>/tidewell.ini".
QString SettingsFileName();
TIniFile SettingsIni();

// Security/UseHardwareInfo, default true: read just before every unprotect.
bool ReadUseHardwareInfo(const TIniFile &Ini);
// A Protected value, unprotected; empty when missing or unreadable.
QString ReadProtected(const TIniFile &Ini, const QString &Section, const QString &Key, bool UseHardwareInfo);
// Stores Value protected (an empty value as empty). Throws EIniWriteError.
void WriteProtected(TIniFile &Ini, const QString &Section, const QString &Key, const QString &Value,
                    bool UseHardwareInfo);

struct TImapAccountSettings
{
    QString Host;
    int Port = kDefaultImapPort;
    QString User;
    QString Pass;
};

// One account section (kSecSrcImap4 or kSecDstImap4) as the account loader
// uses it: Host (default empty), Port (default 993), User and Pass unprotected.
TImapAccountSettings ReadImapAccount(const QString &Section);

// The readiness test: both accounts have host, port, user and (for the
// destination, password or Google token) after trimming blanks and control
// characters. A Port stored empty fails it.
bool SettingsComplete();

// Msg/ShowFailedMsg, default true.
bool ReadShowFailedMsg();

// The label pairs: SrcLabel keys in file order, each with the DstLabel value
// of the same key (Key = source label, Value = destination label).
TKeyValueList ReadLabelPairs();
// Replaces both label sections with rows 0, 1, ... of Pairs (an empty
// destination is written too). Throws EIniWriteError.
void WriteLabelPairs(const TKeyValueList &Pairs);
