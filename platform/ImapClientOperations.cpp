// The mailbox operations of TImapClient (the session itself, the wire and the
// login are in ImapClient.cpp).
#include "platform/ImapClient.h"

#include "platform/ImapResponseParser.h"
#include "platform/ImapTokenizer.h"
#include "platform/ModifiedUtf7.h"

#include <QBuffer>
#include <QFile>

namespace {

// True when the response read so far is "* n FETCH (... RFC822 {size}" with
// the literal marker at its very end, and no UID item naming another message
// came before it.
bool IsRfc822LiteralAhead(const TImapResponseLine &SoFar, qint64 Uid)
{
    // Runs on a response whose literal is not read yet, to decide if that literal is the wanted
    // message. After an untagged "* n FETCH (" it walks the items in order: a UID item must equal
    // Uid, other items are skipped, and an RFC822 item followed by '{' counts only if the first
    // '}' after it is the last byte of the text. Example: "* 3 FETCH (UID 7 RFC822 {120}" gives
    // true for Uid 7 and false for Uid 8. A UID sent after RFC822 is not seen here.
    TImapTokenizer t(SoFar);
    TImapResponseKind kind;
    QByteArray tag, word;
    qint64 number = 0;
    if (!ParseImapResponseStart(t, kind, tag) || kind != TImapResponseKind::Untagged)
        return false;
    if (!t.ReadNumber(number) || !t.ExpectSpace() || !t.ReadAtom(word) || word.toUpper() != "FETCH")
        return false;
    if (!t.ExpectSpace() || !t.Expect('('))
        return false;
    bool first = true;
    while (!t.AtEnd()) {
        if (!first && !t.ExpectSpace())
            return false;
        first = false;
        QByteArray name;
        if (!t.ReadAtom(name) || !t.ExpectSpace())
            return false;
        name = name.toUpper();
        if (name == "RFC822" && t.Peek() == '{')
            return SoFar.Text.indexOf('}', t.Pos()) == SoFar.Text.size() - 1;
        if (name == "UID") {
            qint64 uid = 0;
            if (!t.ReadNumber(uid) || uid != Uid)
                return false;
            continue;
        }
        if (!t.SkipValue())
            return false;
    }
    return false;
}

} // namespace

bool TImapClient::ListMailBoxes(QStringList &VNames)
{
    TThreadUse use(*this);
    if (!BeginOperation("LIST"))
        return false;
    QStringList names;
    // Called for each untagged response. Numbered ones such as "* 5 EXISTS" (Number >= 0) and any
    // word but LIST are ignored, and a malformed LIST entry returns false.
    const auto handler = [&names](const QByteArray &Word, qint64 Number, TImapTokenizer &T) {
        if (Number >= 0 || Word != "LIST")
            return true;
        TImapListEntry entry;
        if (!T.ExpectSpace() || !ParseImapList(T, entry))
            return false;
        names << entry.Name;
        return true;
    };
    TImapStatusResponse tagged;
    if (!Execute({TCommandPart{"LIST \"\" *", nullptr, 0}}, tagged, handler))
        return false;
    if (tagged.Condition != TImapCondition::Ok)
        return Refused("LIST", tagged);
    // VNames is assigned only after a tagged OK, so on any failure it keeps its earlier contents.
    VNames = names;
    Succeed();
    return true;
}

bool TImapClient::SelectMailBox(const QString &Name)
{
    TThreadUse use(*this);
    if (!BeginOperation("SELECT"))
        return false;
    // A failed SELECT leaves no mailbox selected (RFC 3501 6.3.1).
    FSelected.clear();
    TImapStatusResponse tagged;
    // The name goes out modified-UTF-7 encoded and quoted. FSelected keeps the caller's form and
    // is set only after OK, so a transport failure or a NO leaves it empty.
    if (!Execute({TCommandPart{"SELECT " + Quoted(EncodeModifiedUtf7(Name)), nullptr, 0}}, tagged))
        return false;
    if (tagged.Condition != TImapCondition::Ok)
        return Refused("SELECT", tagged);
    FSelected = Name;
    Succeed();
    return true;
}

bool TImapClient::UidSearch(const QString &Criteria, QList<qint64> &VUids)
{
    TThreadUse use(*this);
    if (!BeginOperation("UID SEARCH"))
        return false;
    // Criteria go out unquoted as command text, so they must be non-blank printable ASCII, which
    // also keeps toLatin1 below lossless.
    if (Criteria.trimmed().isEmpty() || !IsPrintableAscii(Criteria))
        return Fail(TImapFailure::InvalidArgument, QStringLiteral("UID SEARCH: invalid criteria"));
    // Only the first line of a "* SEARCH" response may run past the usual line length, up to
    // ImapSearchLineCeiling. The whole response may hold that ceiling plus one ordinary line.
    TImapReadLimits limits = Limits();
    limits.LongLinePrefix = "* SEARCH";
    limits.LongLineCeiling = ImapSearchLineCeiling;
    limits.MaxResponseBytes = ImapSearchLineCeiling + FMaxLineLength;
    QList<qint64> uids;
    const auto handler = [&uids](const QByteArray &Word, qint64 Number, TImapTokenizer &T) {
        if (Number >= 0 || Word != "SEARCH")
            return true;
        QList<qint64> found;
        // UIDs travel as signed 32-bit values everywhere in the program.
        if (!ParseImapSearch(T, found, 2147483647))
            return false;
        // SEARCH responses within one command are concatenated, and with this bound
        // ParseImapSearch accepts only 1..2147483647.
        uids += found;
        return true;
    };
    TImapStatusResponse tagged;
    if (!Execute({TCommandPart{"UID SEARCH " + Criteria.toLatin1(), nullptr, 0}}, tagged, handler, &limits))
        return false;
    if (tagged.Condition != TImapCondition::Ok)
        return Refused("UID SEARCH", tagged);
    VUids = uids;
    Succeed();
    return true;
}

bool TImapClient::UidFetchRfc822(qint64 Uid, QIODevice &Sink)
{
    TThreadUse use(*this);
    if (!BeginOperation("UID FETCH"))
        return false;
    if (Uid < 1 || Uid > 2147483647)
        return Fail(TImapFailure::InvalidArgument, QStringLiteral("UID FETCH: invalid UID"));
    // streaming is true while the current response's literal goes to Sink. received is set once
    // the wanted message is delivered, and sinkFailed when any write to Sink fell short.
    bool streaming = false;
    bool received = false;
    bool sinkFailed = false;
    // The reader calls this at each literal marker. Only the first RFC822 literal of this UID,
    // before any message was delivered, goes to Sink; all others stay in memory.
    const auto literalSink = [&](const TImapResponseLine &SoFar, qint64) -> QIODevice * {
        if (streaming || received || !IsRfc822LiteralAhead(SoFar, Uid))
            return nullptr;
        streaming = true;
        return &Sink;
    };
    const auto handler = [&](const QByteArray &Word, qint64 Number, TImapTokenizer &T) {
        // Each call ends one response, so streaming is cleared before the next response can ask
        // for a sink. Write failures while streaming are read from the reader.
        const bool streamedNow = streaming;
        streaming = false;
        if (streamedNow && FReader.SinkFailed())
            sinkFailed = true;
        // If a response that is not a FETCH with an RFC822 item already wrote to Sink, the read
        // fails, since the sink now holds foreign data.
        if (Word != "FETCH" || Number < 0)
            return !streamedNow || T.Fail(TImapParseError::BadSyntax);
        TImapFetchResponse fetch;
        if (!ParseImapFetch(T, Number, fetch))
            return false;
        if (!fetch.HasRfc822)
            return !streamedNow || T.Fail(TImapParseError::BadSyntax);
        // A UID sent after the RFC822 item is known only here, so a streamed message with a
        // different UID is an error.
        if (fetch.Uid >= 0 && fetch.Uid != Uid) {
            // Another message's data: ignored, unless it already went into the sink.
            return !fetch.Rfc822Streamed || T.Fail(TImapParseError::BadSyntax);
        }
        // A second copy of the same message is rejected, not appended.
        if (received)
            return T.Fail(TImapParseError::BadSyntax);
        // A message that arrived in memory, as a quoted string or a literal not chosen for
        // streaming, is written to Sink here.
        if (!fetch.Rfc822Streamed && Sink.write(fetch.Rfc822) != fetch.Rfc822.size())
            sinkFailed = true;
        received = true;
        return true;
    };
    TImapStatusResponse tagged;
    const QByteArray command = "UID FETCH " + QByteArray::number(Uid) + " (RFC822)";
    if (!Execute({TCommandPart{command, nullptr, 0}}, tagged, handler, nullptr, literalSink))
        return false;
    if (tagged.Condition != TImapCondition::Ok)
        return Refused("UID FETCH", tagged);
    // The checks run in order: a NO or BAD reply first, then no message for this UID, then a
    // failed write.
    if (!received)
        return Fail(TImapFailure::NoMessage,
                    QStringLiteral("UID FETCH: the server sent no message %1").arg(Uid));
    if (sinkFailed)
        return Fail(TImapFailure::LocalFile, QStringLiteral("UID FETCH: cannot store the message"));
    Succeed();
    return true;
}

bool TImapClient::UidFetchRfc822(qint64 Uid, QByteArray &VMessage)
{
    QByteArray message;
    // The message collects in a local buffer and reaches VMessage only on success.
    QBuffer buffer(&message);
    buffer.open(QIODevice::WriteOnly);
    if (!UidFetchRfc822(Uid, buffer))
        return false;
    VMessage = message;
    return true;
}

bool TImapClient::Append(const QString &MailBox, QIODevice &Message, qint64 Size, const QString &DateTime)
{
    TThreadUse use(*this);
    if (!BeginOperation("APPEND"))
        return false;
    // The date-time goes into a quoted string: only its own characters may.
    for (const QChar c : DateTime) {
        // Only ASCII letters and digits, blank, colon, plus and minus may appear, so the value
        // cannot close the quoted string early. An empty value passes and omits the date.
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u' ' && c != u':' && c != u'+' && c != u'-')
            return Fail(TImapFailure::InvalidArgument, QStringLiteral("APPEND: invalid date-time"));
    }
    if (Size < 0)
        return Fail(TImapFailure::InvalidArgument, QStringLiteral("APPEND: invalid message size"));
    QByteArray text = "APPEND " + Quoted(EncodeModifiedUtf7(MailBox));
    // With a date-time, an empty flag list "()" goes before it. The trailing blank separates the
    // text from the message, which travels with Size in the same command part.
    if (!DateTime.isEmpty())
        text += " () \"" + DateTime.toLatin1() + '"';
    text += ' ';
    TImapStatusResponse tagged;
    if (!Execute({TCommandPart{text, &Message, Size}}, tagged))
        return false;
    if (tagged.Condition != TImapCondition::Ok)
        return Refused("APPEND", tagged);
    Succeed();
    return true;
}

bool TImapClient::Append(const QString &MailBox, const QByteArray &Message, const QString &DateTime)
{
    QBuffer buffer;
    buffer.setData(Message);
    buffer.open(QIODevice::ReadOnly);
    return Append(MailBox, buffer, Message.size(), DateTime);
}

bool TImapClient::AppendFile(const QString &MailBox, const QString &FileName, const QString &DateTime)
{
    QFile file(FileName);
    // An unreadable file fails before any command is sent, and file.size() gives the octet count.
    if (!file.open(QIODevice::ReadOnly))
        return Fail(TImapFailure::LocalFile, QStringLiteral("APPEND: cannot read %1").arg(FileName));
    return Append(MailBox, file, file.size(), DateTime);
}
