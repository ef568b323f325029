#pragma once

#include "platform/ImapResponse.h"

#include <functional>

class QIODevice;
class TImapSocket;

// Limits of one response read. Everything the server sends is outside input:
// every size is checked before memory is committed to it.
struct TImapReadLimits
{
    // Longest physical line (without CRLF).
    qsizetype MaxLineLength = 16384;
    // A first line that starts with LongLinePrefix (e.g. "* SEARCH", compared
    // without regard to case) and a blank may instead be as long as
    // LongLineCeiling.
    QByteArray LongLinePrefix;
    qsizetype LongLineCeiling = 0;
    // Largest literal kept in memory.
    qint64 MaxLiteral = 1024 * 1024;
    // Largest literal streamed to a sink.
    qint64 MaxStreamedLiteral = 0;
    // Most literals in one response, and most memory held by one response.
    int MaxLiterals = 4096;
    qint64 MaxResponseBytes = 64 * 1024 * 1024;
    // Longest wait for the next bytes.
    int TimeoutMs = 120000;
};

// Assembles complete responses from the socket: a line, and when it ends in a
// literal marker "{n}", the n octets and the line that continues after them.
class TImapResponseReader
{
public:
    // Offered the response read so far (ending in the marker) and the size of
    // the literal; returns the device that takes its octets, or nullptr to
    // keep them in memory.
    using TLiteralSink = std::function<QIODevice *(const TImapResponseLine &SoFar, qint64 Size)>;

    explicit TImapResponseReader(TImapSocket *Socket = nullptr) : FSocket(Socket) {}

    void SetSocket(TImapSocket *Socket);
    // Forgets buffered bytes (a new connection).
    void Reset();

    // Reads one whole response into VLine. On a failure the connection can no
    // longer be trusted to be in step with the server.
    TImapParseError Read(TImapResponseLine &VLine, const TImapReadLimits &Limits,
                         const TLiteralSink &Sink = {});
    // True when a streamed literal could not be written to its sink; the
    // octets were read (and dropped) so the connection is still in step.
    bool SinkFailed() const { return FSinkFailed; }

    // Without waiting: true when the connection is known to be closed. Bytes
    // that arrived meanwhile are kept for the next Read.
    bool PollClosed();

private:
    TImapParseError ReadLine(QByteArray &VLine, const TImapReadLimits &Limits, bool FirstLine);
    TImapParseError ReadLiteral(TImapLiteral &VLiteral, const TImapReadLimits &Limits, QIODevice *Sink);
    TImapParseError Fill(int TimeoutMs);
    qsizetype Buffered() const { return FBuffer.size() - FStart; }
    QByteArray Take(qsizetype N);

    TImapSocket *FSocket;
    QByteArray FBuffer;
    qsizetype FStart = 0;
    bool FSinkFailed = false;
};

// Parses a literal marker "{n}" at the end of Line into VSize; false when the
// line does not end in one. A size that does not fit gives VOverflow.
bool ImapLiteralMarkerAtEnd(const QByteArray &Line, qint64 &VSize, bool &VOverflow);
