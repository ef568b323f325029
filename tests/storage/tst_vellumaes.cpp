/*
 * Tests TVellumAES against a reference built here with OpenSSL. A block is 8 bytes of key salt, a
 * 16-byte initialisation vector and the AES-256 encryption of the data's MD5 followed by the data,
 * so it is always 40 bytes longer than the plain data. The key is the first 32 bytes of the
 * SHA-512 of the salt and the UTF-16LE passphrase. DecodeStream returns the plain size, -1 for a
 * failed check and -2 for a block that is too short. The string forms wrap the block in Base64
 * over UTF-16LE text.
 */
#include "storage/VellumAES.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QTest>

#include <openssl/evp.h>

namespace {

const QByteArray FixedSalt = QByteArray::fromHex("0102030405060708");
const QByteArray FixedIV = QByteArray::fromHex("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
const QString Passphrase = QStringLiteral("Salt0123456789AB") + QString::fromUtf8("鍵");

// Hands out the fixed key salt, then the fixed initialisation vector.
TRandomSource FixedRandom()
{
    // Shared by every copy of the returned function, so the alternation holds even if TVellumAES
    // copies the source.
    auto Calls = std::make_shared<int>(0);
    return [Calls](unsigned char *Buffer, int Count) {
        // Even calls get the salt and odd calls the IV; a request of any other size fails, so the
        // test also checks the sizes asked for.
        const QByteArray &Source = (*Calls)++ % 2 == 0 ? FixedSalt : FixedIV;
        if (Count != Source.size())
            return false;
        memcpy(Buffer, Source.constData(), size_t(Count));
        return true;
    };
}

// Two bytes per UTF-16 code unit, low byte first, so a surrogate pair gives four bytes.
QByteArray Utf16Le(const QString &S)
{
    QByteArray B;
    for (const QChar C : S)
        B.append(char(C.unicode() & 0xFF)).append(char(C.unicode() >> 8));
    return B;
}

// The expected block, computed with OpenSSL's own CBC mode for the whole
// blocks and one ECB encryption for the final partial block.
QByteArray ExpectedBlock(const QByteArray &Plain, const QString &Pass)
{
    const QByteArray Key =
        QCryptographicHash::hash(FixedSalt + Utf16Le(Pass), QCryptographicHash::Sha512).left(32);
    const QByteArray Data = QCryptographicHash::hash(Plain, QCryptographicHash::Md5) + Plain;
    // Length of the whole 16-byte blocks: 21 bytes of plain give 37 bytes of Data, a Full of 32
    // and 5 trailing bytes.
    const int Full = int(Data.size() / 16 * 16);
    QByteArray Out(Data.size(), '\0');
    auto *Key8 = reinterpret_cast<const unsigned char *>(Key.constData());
    auto *Out8 = reinterpret_cast<unsigned char *>(Out.data());
    int Len = 0;
    EVP_CIPHER_CTX *Ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(Ctx, EVP_aes_256_cbc(), nullptr, Key8,
                       reinterpret_cast<const unsigned char *>(FixedIV.constData()));
    EVP_CIPHER_CTX_set_padding(Ctx, 0);
    EVP_EncryptUpdate(Ctx, Out8, &Len, reinterpret_cast<const unsigned char *>(Data.constData()), Full);
    // Data always holds at least the 16-byte MD5, so a partial tail always has a previous cipher
    // block at Out8 + Full - 16.
    if (Data.size() > Full) {
        unsigned char Stream[16];
        // ECB on one block gives the plain AES encryption of the last whole cipher block, which is
        // XORed onto the tail as a keystream.
        EVP_EncryptInit_ex(Ctx, EVP_aes_256_ecb(), nullptr, Key8, nullptr);
        EVP_CIPHER_CTX_set_padding(Ctx, 0);
        EVP_EncryptUpdate(Ctx, Stream, &Len, Out8 + Full - 16, 16);
        for (int I = Full; I < Data.size(); ++I)
            Out[I] = char(Data[I] ^ Stream[I - Full]);
    }
    EVP_CIPHER_CTX_free(Ctx);
    return FixedSalt + FixedIV + Out;
}

QByteArray Encode(TVellumAES &Aes, const QByteArray &Plain, bool *Ok = nullptr)
{
    // Out starts with bytes of its own, so the size and empty-result checks also show that no
    // earlier destination content survives.
    QByteArray In = Plain, Out("left over");
    QBuffer Source(&In), Dest(&Out);
    Source.open(QIODevice::ReadOnly);
    Dest.open(QIODevice::ReadWrite);
    Source.seek(Source.size() / 2); // the whole source is used, whatever its position
    const bool Result = Aes.EncodeStream(&Source, &Dest);
    if (Ok)
        *Ok = Result;
    return Out;
}

// Returns what DecodeStream returns and, when asked, the decoded bytes.
qint64 Decode(TVellumAES &Aes, const QByteArray &Block, QByteArray *Plain = nullptr)
{
    QByteArray In = Block, Out;
    QBuffer Source(&In), Dest(&Out);
    Source.open(QIODevice::ReadOnly);
    Dest.open(QIODevice::ReadWrite);
    const qint64 Result = Aes.DecodeStream(&Source, &Dest);
    if (Plain)
        *Plain = Out;
    return Result;
}

// A repeatable pattern, (I * 31 + 7) & 0xFF, which repeats only every 256 bytes because 31 is odd.
QByteArray Pattern(int Size)
{
    QByteArray B(Size, '\0');
    for (int I = 0; I < Size; ++I)
        B[I] = char((I * 31 + 7) & 0xFF);
    return B;
}

} // namespace

class TestVellumAES : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void blockLayout_data()
    {
        QTest::addColumn<QByteArray>("Plain");
        // Sizes on, just off and around 16-byte blocks and multiples of 8192.
        for (const int Size : {1, 15, 16, 17, 32, 47, 8192, 8192 + 21, 3 * 8192 + 16})
            QTest::addRow("%d bytes", Size) << Pattern(Size);
    }
    void blockLayout()
    {
        QFETCH(QByteArray, Plain);
        TVellumAES Aes(Passphrase, FixedRandom());
        bool Ok = false;
        const QByteArray Block = Encode(Aes, Plain, &Ok);
        QVERIFY(Ok);
        // The 40 extra bytes are 8 of salt, 16 of IV and the 16-byte MD5.
        QCOMPARE(Block.size(), 40 + Plain.size());
        QCOMPARE(Block, ExpectedBlock(Plain, Passphrase));

        QByteArray Back;
        QCOMPARE(Decode(Aes, Block, &Back), qint64(Plain.size()));
        QCOMPARE(Back, Plain);
    }

    void emptySourceFails()
    {
        TVellumAES Aes(Passphrase, FixedRandom());
        bool Ok = true;
        // Empty input fails and leaves the destination empty; the string form gives empty text.
        QCOMPARE(Encode(Aes, QByteArray(), &Ok), QByteArray());
        QVERIFY(!Ok);
        QCOMPARE(Aes.EncodeString(QString()), QString());
    }

    void failingRandomSourceFails()
    {
        // A random source that always fails makes encoding fail with nothing written.
        TVellumAES Aes(Passphrase, [](unsigned char *, int) { return false; });
        bool Ok = true;
        QCOMPARE(Encode(Aes, "x", &Ok), QByteArray());
        QVERIFY(!Ok);
    }

    void shortBlocksAreRefused_data()
    {
        QTest::addColumn<int>("Size");
        QTest::newRow("empty") << 0;
        // 40 bytes are only the header with no data, and are refused like an empty block.
        QTest::newRow("header only") << 40;
    }
    void shortBlocksAreRefused()
    {
        QFETCH(int, Size);
        TVellumAES Aes(Passphrase);
        QCOMPARE(Decode(Aes, QByteArray(Size, 'a')), qint64(-2));
    }

    void anyChangedByteFailsTheCheck()
    {
        TVellumAES Aes(Passphrase, FixedRandom());
        const QByteArray Block = Encode(Aes, Pattern(21));
        for (int I = 0; I < Block.size(); ++I) {
            QByteArray Damaged = Block;
            // Flipping one bit anywhere, salt and IV included, must fail the MD5 check and return
            // -1.
            Damaged[I] = char(Damaged[I] ^ 0x01);
            QVERIFY2(Decode(Aes, Damaged) == -1, qPrintable(QStringLiteral("byte %1").arg(I)));
        }
        // A different passphrase derives a different key and also fails the check.
        TVellumAES Other(Passphrase + QLatin1Char('x'));
        QCOMPARE(Decode(Other, Block), qint64(-1));
    }

    void strings_data()
    {
        QTest::addColumn<QString>("Value");
        QTest::addColumn<QString>("Expected");
        QTest::newRow("one character") << "A"
                                       << "A";
        QTest::newRow("Japanese") << QString::fromUtf8("パスワード") << QString::fromUtf8("パスワード");
        QTest::newRow("surrogate pair") << QString::fromUtf8("😀x") << QString::fromUtf8("😀x");
        // Decoding stops at the first NUL code unit.
        QTest::newRow("up to the NUL") << QStringLiteral("ab") + QChar(0) + QStringLiteral("cd") << "ab";
    }
    void strings()
    {
        QFETCH(QString, Value);
        QFETCH(QString, Expected);
        TVellumAES Aes(Passphrase, FixedRandom());
        const QString Text = Aes.EncodeString(Value);
        // The text is the Base64 of the block built over the UTF-16LE bytes of the value.
        QCOMPARE(Text, QString::fromLatin1(ExpectedBlock(Utf16Le(Value), Passphrase).toBase64()));
        QCOMPARE(Aes.DecodeString(Text), Expected);
        // Line breaks and blanks in the Base64 text are skipped.
        QString Broken = Text;
        Broken.insert(10, QStringLiteral("\r\n "));
        QCOMPARE(Aes.DecodeString(Broken), Expected);
    }

    void defaultRandomSourceVaries()
    {
        TVellumAES Aes(Passphrase);
        const QString A = Aes.EncodeString("secret"), B = Aes.EncodeString("secret");
        QVERIFY(A != B);
        QCOMPARE(Aes.DecodeString(A), QStringLiteral("secret"));
        QCOMPARE(Aes.DecodeString(B), QStringLiteral("secret"));
        // Text that is not Base64 decodes to an empty string.
        QCOMPARE(Aes.DecodeString("not base64 at all, but long enough to pass forty bytes"), QString());
    }
};

QTEST_GUILESS_MAIN(TestVellumAES)
#include "tst_vellumaes.moc"
