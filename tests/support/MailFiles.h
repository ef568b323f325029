#pragma once

#include <QByteArray>
#include <QString>

// Sample message files under tests/fixtures/mail and small readers for them.
// Inline because the fixtures folder is known only to the test executables.
#ifdef TW_FIXTURES_DIR
inline QString Fixture(const QString &Name)
{
    return QStringLiteral(TW_FIXTURES_DIR "/mail/") + Name;
}
#endif

// The whole file, or nothing when it cannot be opened.
QByteArray ReadAll(const QString &Path);
// What follows the first blank line (CRLF or LF), or nothing without one.
QByteArray BodyOf(const QByteArray &Message);
// The trimmed header line that starts with "Name:", or nothing.
QByteArray HeaderLine(const QByteArray &Message, const QByteArray &Name);
