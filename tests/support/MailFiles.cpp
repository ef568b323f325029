/*
 * Reads message files and splits a raw message into headers and body at its first blank line,
 * whether it uses CRLF or LF line endings.
 */
#include "support/MailFiles.h"

#include <QFile>

QByteArray ReadAll(const QString &Path)
{
    QFile File(Path);
    if (!File.open(QIODevice::ReadOnly))
        return QByteArray();
    return File.readAll();
}

QByteArray BodyOf(const QByteArray &Message)
{
    const qsizetype Crlf = Message.indexOf("\r\n\r\n");
    const qsizetype Lf = Message.indexOf("\n\n");
    // Whichever separator comes first wins: with "\n\n" at 10 and "\r\n\r\n" at 50, the body
    // starts at 12.
    if (Crlf >= 0 && (Lf < 0 || Crlf < Lf))
        return Message.mid(Crlf + 4);
    return Lf >= 0 ? Message.mid(Lf + 2) : QByteArray();
}

QByteArray HeaderLine(const QByteArray &Message, const QByteArray &Name)
{
    // Searches only the head; the match is a case-sensitive prefix, so "To" does not find a "to:"
    // line.
    for (const QByteArray &Line : Message.left(Message.size() - BodyOf(Message).size()).split('\n')) {
        if (Line.startsWith(Name + ":"))
            return Line.trimmed();
    }
    return QByteArray();
}
