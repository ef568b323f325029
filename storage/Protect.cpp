/*
 * Protects settings values with TVellumAES under a passphrase made of a fresh random salt,
 * optionally followed by a hardware key derived from the program's volume. The salt is stored in
 * front of the Base64 ciphertext, and UnprotectValue splits the first 16 characters off again to
 * rebuild the same passphrase. Md5Id also names cache folders, progress sections and the hardware
 * key.
 */
#include "storage/Protect.h"

#include "common/CommonLib.h"
#include "platform/VolumeInfo.h"
#include "storage/VellumAES.h"

#include <QCryptographicHash>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

constexpr int ValueSaltLength = 16;

// 16 characters drawn evenly from the 62 letters and digits; empty when the
// random source fails.
QString ValueSalt()
{
    static const char Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString Salt;
    // Draws another batch of 32 bytes whenever the rejection below has left fewer than 16
    // characters.
    while (Salt.size() < ValueSaltLength) {
        unsigned char Bytes[32];
        if (!CryptoRandomBytes(Bytes, sizeof(Bytes)))
            return QString();
        for (const unsigned char B : Bytes) {
            // 248 = 4 * 62: larger bytes would favour the first letters.
            if (B < 248 && Salt.size() < ValueSaltLength)
                Salt.append(QLatin1Char(Alphabet[B % 62]));
        }
    }
    return Salt;
}

QString Passphrase(const QString &Salt, bool UseHardwareInfo)
{
    // With hardware info, the key of the volume holding the program file is appended, so the
    // passphrase changes when that volume's figures change.
    return UseHardwareInfo ? Salt + HardwareKey(ExeFileName()) : Salt;
}

} // namespace

QString ProtectValue(const QString &Value, bool UseHardwareInfo)
{
    if (Value.isEmpty())
        return QString();
    const QString Salt = ValueSalt();
    if (Salt.isEmpty())
        return QString();
    TVellumAES Aes(Passphrase(Salt, UseHardwareInfo));
    const QString Encrypted = Aes.EncodeString(Value);
    // Never the salt alone: it would read back as a 16-character plain value.
    if (Encrypted.isEmpty())
        return QString();
    return Salt + Encrypted;
}

QString UnprotectValue(const QString &Text, bool UseHardwareInfo)
{
    // A text no longer than the salt carries no ciphertext and is returned as it stands; for
    // example, the 10-character "@gmail.com".
    if (Text.size() <= ValueSaltLength)
        return Text;
    TVellumAES Aes(Passphrase(Text.left(ValueSaltLength), UseHardwareInfo));
    return Aes.DecodeString(Text.mid(ValueSaltLength));
}

QString HardwareKey(const QString &ExePath)
{
    const TVolumeInfo Info = QueryVolumeInfo(ExePath);
    // Joined without separators; the serial is padded to 8 uppercase hex digits, so 0x1A2B becomes
    // "00001A2B".
    const QString Text = QString::number(Info.DriveType) + Info.FileSystemName +
                         QString::number(Info.MaxComponentLength) +
                         QStringLiteral("%1").arg(Info.SerialNumber, 8, 16, QLatin1Char('0')).toUpper() +
                         QString::number(Info.SizeBytes);
    return Md5Id(Text, false);
}

QString Md5Id(const QString &Text, bool UseUtf8)
{
    QByteArray Bytes;
    if (!UseUtf8) {
        // The round trip catches characters that windows-31j cannot map: an encoder error, or a
        // decode that differs from Text, switches the hash to UTF-8.
        QStringEncoder Encoder("windows-31j");
        Bytes = Encoder.encode(Text);
        QStringDecoder Decoder("windows-31j");
        if (Encoder.hasError() || QString(Decoder.decode(Bytes)) != Text)
            UseUtf8 = true;
    }
    if (UseUtf8)
        Bytes = Text.toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(Bytes, QCryptographicHash::Md5).toHex());
}
