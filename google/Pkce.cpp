/*
 * Draws bytes from the system's secure generator and encodes them, or a verifier's SHA-256, as
 * unpadded Base64url.
 */
#include "google/Pkce.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

#include <vector>

namespace {

QString Base64Url(const QByteArray &Data)
{
    return QString::fromLatin1(Data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

} // namespace

QString NewRandomToken(int Bytes)
{
    if (Bytes < 1)
        Bytes = 32;
    // Rounds up to whole 32-bit words: 33 bytes take 9 words, and only the first 33 of their 36
    // bytes are used.
    std::vector<quint32> words((Bytes + 3) / 4);
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), Bytes);
    return Base64Url(raw);
}

QString PkceChallenge(const QString &Verifier)
{
    return Base64Url(QCryptographicHash::hash(Verifier.toLatin1(), QCryptographicHash::Sha256));
}
