#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

class QIODevice;

// Fills Count bytes at Buffer with random bytes; false when no random bytes
// could be had.
using TRandomSource = std::function<bool(unsigned char *Buffer, int Count)>;

// The default random source: OpenSSL's RAND_bytes.
bool CryptoRandomBytes(unsigned char *Buffer, int Count);

// AES-256 in CBC mode over a whole stream, with a per-block key salt, an
// MD5 check value of the plaintext and no padding (a final partial block is
// combined with the last ciphertext block encrypted once more).
//
// Encrypted block: key salt (8 bytes), initialisation vector (16), the MD5 of
// the plaintext encrypted (16), the plaintext encrypted (n). The key is the
// first 32 bytes of SHA-512(key salt || passphrase in UTF-16LE).
//
// One object holds one passphrase. Objects are not shared between threads;
// the default random source is thread-safe.
class TVellumAES
{
public:
    explicit TVellumAES(const QString &Password, TRandomSource Random = {});
    ~TVellumAES();
    TVellumAES(const TVellumAES &) = delete;
    TVellumAES &operator=(const TVellumAES &) = delete;

    // Replaces where the key salt and the initialisation vector come from
    // (tests fix them); an empty function restores the default.
    void SetRandomSource(TRandomSource Random);

    // Encrypts the whole of Source (from its start) into Dest, which is
    // emptied first. False when Source is empty (Dest stays empty) or a step
    // fails.
    bool EncodeStream(QIODevice *Source, QIODevice *Dest);
    // Decrypts the block at Source's position into Dest (passed empty).
    // Returns Dest's size, -1 when the check value does not match, -2 when
    // Source holds 40 bytes or fewer.
    qint64 DecodeStream(QIODevice *Source, QIODevice *Dest);

    // The plaintext is the string's UTF-16LE bytes; the result is Base64 of
    // the encrypted block, empty on failure.
    QString EncodeString(const QString &SourceStr);
    // Base64 text back to the string (up to its first NUL); empty on every failure.
    QString DecodeString(const QString &EncodeStr);

private:
    QString FPassword;
    TRandomSource FRandom;
};
