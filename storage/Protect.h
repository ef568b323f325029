#pragma once

#include <QString>

// The protected form of account names, passwords and the refresh token in
// the settings file: a 16-character value salt followed by the Base64 text
// of a TVellumAES block. The passphrase is the value salt, followed by the
// hardware key when UseHardwareInfo is true, so such a value reads back only
// on the same volume of the same machine.

// The protected text of Value; empty for an empty value or when encryption fails.
QString ProtectValue(const QString &Value, bool UseHardwareInfo);
// The value of a protected text. A text of 16 characters or fewer is returned
// unchanged (taken as never protected); every other text that does not
// decrypt with the passphrase gives an empty string.
QString UnprotectValue(const QString &Text, bool UseHardwareInfo);

// 32 lowercase hexadecimal characters that identify the volume holding
// ExePath: Md5Id of drive type, file system name, longest name component,
// serial number (8 uppercase hex digits) and size, concatenated. When the
// system cannot tell, those figures are zeros and empty, so the key stays
// the same at every call.
QString HardwareKey(const QString &ExePath);

// Lowercase hexadecimal MD5 of Text encoded in UTF-8 (UseUtf8) or in the
// ANSI code page windows-31j. A text that windows-31j cannot hold is hashed
// in UTF-8 instead, so that two such texts never share one name.
QString Md5Id(const QString &Text, bool UseUtf8);
