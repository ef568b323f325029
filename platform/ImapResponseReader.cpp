/*
 * Assembles one IMAP response at a time from the socket into a TImapResponseLine. Read takes
 * CRLF-terminated lines through ReadLine and appends them to the text. When a line ends in a
 * literal marker {n}, ReadLiteral reads exactly n octets next, into memory or into a device picked
 * by the caller's sink callback, before the following line. Incoming bytes sit in FBuffer with
 * FStart as the read position: Fill adds socket data and compacts, while Take and ReadLiteral
 * consume. Limits bound line length, literal count and size, and total held bytes, and FSinkFailed
 * records a short sink write during the current Read.
 */
#include "platform/ImapResponseReader.h"

#include "platform/ImapSocket.h"

#include <QIODevice>

namespace {

constexpr qint64 ReadChunk = 256 * 1024;
constexpr qint64 MaxLiteralMarkerValue = qint64(1) << 62;

// True when the line starts with the word(s) of Prefix, followed by a blank
// or the end of what is there so far.
bool StartsWithWord(const char *Data, qsizetype Size, const QByteArray &Prefix)
{
    // Compares without case. After the prefix must come a blank, a CR or the end of the buffered
    // bytes, so "* SEARCH 4" matches "* SEARCH" but "* SEARCHES" does not.
    if (Size < Prefix.size() || QByteArrayView(Data, Prefix.size()).compare(Prefix, Qt::CaseInsensitive) != 0)
        return false;
    return Size == Prefix.size() || Data[Prefix.size()] == ' ' || Data[Prefix.size()] == '\r';
}

} // namespace

bool ImapLiteralMarkerAtEnd(const QByteArray &Line, qint64 &VSize, bool &VOverflow)
{
    VOverflow = false;
    if (!Line.endsWith('}'))
        return false;
    // Uses the last '{' and needs at least one digit: "x {120}" gives 120, while "{}" and "{12a}"
    // are not markers. A value above 2^62 still counts as a marker, with VOverflow set.
    const qsizetype open = Line.lastIndexOf('{');
    if (open < 0 || open + 2 > Line.size() - 1)
        return false;
    qint64 size = 0;
    for (qsizetype i = open + 1; i < Line.size() - 1; ++i) {
        const char c = Line.at(i);
        if (c < '0' || c > '9')
            return false;
        if (!VOverflow) {
            size = size * 10 + (c - '0');
            if (size > MaxLiteralMarkerValue)
                VOverflow = true;
        }
    }
    VSize = size;
    return true;
}

void TImapResponseReader::SetSocket(TImapSocket *Socket)
{
    FSocket = Socket;
    Reset();
}

void TImapResponseReader::Reset()
{
    FBuffer.clear();
    FStart = 0;
    FSinkFailed = false;
}

QByteArray TImapResponseReader::Take(qsizetype N)
{
    QByteArray out(FBuffer.constData() + FStart, N);
    FStart += N;
    return out;
}

TImapParseError TImapResponseReader::Fill(int TimeoutMs)
{
    if (!FSocket)
        return TImapParseError::Closed;
    // Consumed bytes are dropped only when they make up half the buffer or exceed 1 MiB, so each
    // Fill does not move the unread data.
    if (FStart > 0 && (FStart >= FBuffer.size() / 2 || FStart > 1024 * 1024)) {
        FBuffer.remove(0, FStart);
        FStart = 0;
    }
    switch (FSocket->ReadSome(FBuffer, ReadChunk, TimeoutMs)) {
    case TImapIoResult::Ok:
        return TImapParseError::None;
    case TImapIoResult::Timeout:
        return TImapParseError::Timeout;
    case TImapIoResult::Closed:
        return TImapParseError::Closed;
    case TImapIoResult::Error:
        break;
    }
    return TImapParseError::SocketError;
}

TImapParseError TImapResponseReader::ReadLine(QByteArray &VLine, const TImapReadLimits &Limits,
                                              bool FirstLine)
{
    // Lines may reach MaxLineLength. Only the first line of a response may go further, up to
    // LongLineCeiling, and only when it begins with LongLinePrefix.
    const auto allowed = [&](qsizetype Length) {
        if (Length <= Limits.MaxLineLength)
            return true;
        return FirstLine && !Limits.LongLinePrefix.isEmpty() && Length <= Limits.LongLineCeiling &&
               StartsWithWord(FBuffer.constData() + FStart, Buffered(), Limits.LongLinePrefix);
    };
    qsizetype scanFrom = FStart;
    while (true) {
        // Without a CRLF yet, the length is checked before waiting for more data, so an overlong
        // line fails without being buffered whole. A final byte that could be the CR is not
        // counted.
        const qsizetype eol = FBuffer.indexOf("\r\n", scanFrom);
        if (eol >= 0) {
            const qsizetype length = eol - FStart;
            if (!allowed(length))
                return TImapParseError::LineTooLong;
            VLine = Take(length);
            FStart += 2;
            return TImapParseError::None;
        }
        // The last byte may be the CR of the line end.
        if (!allowed(qMax<qsizetype>(0, Buffered() - 1)))
            return TImapParseError::LineTooLong;
        const qsizetype scanned = Buffered();
        const TImapParseError e = Fill(Limits.TimeoutMs);
        if (e != TImapParseError::None)
            return e;
        // Rescanning resumes one byte before the old end, so a CR and LF that arrived in separate
        // reads are still found.
        scanFrom = FStart + qMax<qsizetype>(0, scanned - 1);
    }
}

TImapParseError TImapResponseReader::ReadLiteral(TImapLiteral &VLiteral, const TImapReadLimits &Limits,
                                                 QIODevice *Sink)
{
    qint64 remaining = VLiteral.Size;
    VLiteral.Streamed = Sink != nullptr;
    // The reserve is capped at 1 MiB, so a large declared size does not allocate up front.
    if (!Sink)
        VLiteral.Data.reserve(qsizetype(qMin<qint64>(remaining, 1024 * 1024)));
    while (remaining > 0) {
        if (Buffered() == 0) {
            const TImapParseError e = Fill(Limits.TimeoutMs);
            if (e != TImapParseError::None)
                return e;
        }
        const qsizetype n = qsizetype(qMin<qint64>(Buffered(), remaining));
        const char *data = FBuffer.constData() + FStart;
        if (Sink) {
            // After a failed write the rest of the literal is still read and dropped, which keeps
            // the stream aligned for the following line.
            if (!FSinkFailed && Sink->write(data, n) != n)
                FSinkFailed = true;
        } else {
            VLiteral.Data.append(data, n);
        }
        FStart += n;
        remaining -= n;
    }
    return TImapParseError::None;
}

TImapParseError TImapResponseReader::Read(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                                          const TLiteralSink &Sink)
{
    VLine = TImapResponseLine();
    FSinkFailed = false;
    bool first = true;
    while (true) {
        QByteArray line;
        TImapParseError e = ReadLine(line, Limits, first);
        if (e != TImapParseError::None)
            return e;
        first = false;
        VLine.Text += line;
        if (VLine.HeldBytes() > Limits.MaxResponseBytes)
            return TImapParseError::LineTooLong;

        qint64 size = 0;
        bool overflow = false;
        if (!ImapLiteralMarkerAtEnd(line, size, overflow))
            return TImapParseError::None;
        if (overflow || VLine.Literals.size() >= Limits.MaxLiterals)
            return TImapParseError::LiteralTooLarge;

        TImapLiteral literal;
        // MarkerEnd is the text length right after the marker, where LiteralEndingAt later finds
        // it. The sink callback sees the text ending in that marker.
        literal.MarkerEnd = VLine.Text.size();
        literal.Size = size;
        QIODevice *sink = Sink ? Sink(VLine, size) : nullptr;
        // A streamed literal is bounded only by MaxStreamedLiteral. One kept in memory must also
        // fit in MaxResponseBytes with what is held: with 900 bytes held and a limit of 1000, a
        // 200-octet literal fails.
        if (sink ? size > Limits.MaxStreamedLiteral
                 : (size > Limits.MaxLiteral || VLine.HeldBytes() + size > Limits.MaxResponseBytes))
            return TImapParseError::LiteralTooLarge;
        e = ReadLiteral(literal, Limits, sink);
        if (e != TImapParseError::None)
            return e;
        VLine.Literals.append(std::move(literal));
    }
}

bool TImapResponseReader::PollClosed()
{
    if (!FSocket)
        return true;
    // Whatever arrived meanwhile (e.g. a BYE before the server hung up) is
    // kept; what matters is whether the end of the stream follows it.
    for (int i = 0; i < 16; ++i) {
        // Makes up to 16 zero-timeout reads. It returns true on Closed or Error, and false when no
        // data is waiting (Timeout) or data kept coming all 16 times.
        const TImapIoResult r = FSocket->ReadSome(FBuffer, ReadChunk, 0);
        if (r != TImapIoResult::Ok)
            return r == TImapIoResult::Closed || r == TImapIoResult::Error;
    }
    return false;
}
