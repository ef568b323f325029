/*
 * Implements TVellumAES, which applies password-based AES-256 to QIODevice streams and to strings.
 * The format is an 8-byte salt, a 16-byte IV, the encrypted MD5 of the plaintext, then ciphertext
 * as long as the plaintext. DeriveKey hashes the salt and the UTF-16LE password with SHA-512.
 * TCbcChain runs CBC over OpenSSL's ECB contexts and handles a short last block without padding.
 * EncodeStream reads the source twice, once for the MD5 and once to encrypt; DecodeStream decrypts
 * in one pass and compares the MD5 at the end. ForEachPiece feeds both in block-aligned pieces.
 */
#include "storage/VellumAES.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFileDevice>
#include <QIODevice>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>

// RAND_bytes returns 1 only on success; any other result gives false.
bool CryptoRandomBytes(unsigned char *Buffer, int Count)
{
    return RAND_bytes(Buffer, Count) == 1;
}

namespace {

constexpr int BlockSize = 16;
constexpr int KeySize = 32;
constexpr int SaltSize = 8;
// 48 bytes precede the ciphertext.
constexpr int HeaderSize = SaltSize + BlockSize + BlockSize; // salt, IV, encrypted check value
// A multiple of 16, so every full piece splits into whole blocks.
constexpr qint64 PieceSize = 8192;

// Clears a byte array's storage before it is released.
void Wipe(QByteArray &Bytes)
{
    // Only storage of our own: a shared copy belongs to someone else too.
    if (!Bytes.isEmpty() && Bytes.isDetached())
        OPENSSL_cleanse(Bytes.data(), size_t(Bytes.size()));
    // Runs whether or not the bytes were wiped, so a shared copy only loses this reference.
    Bytes.clear();
}

// CBC chaining over raw AES block operations, with the program's rule for a
// final partial block: the last ciphertext block is encrypted once more and
// its first bytes are combined with the remaining plaintext (or ciphertext).
class TCbcChain
{
public:
    TCbcChain(const unsigned char *Key, const unsigned char *IV)
    {
        // FPrev starts as the IV and after each block holds the last ciphertext block, which is
        // what chains CBC.
        std::memcpy(FPrev, IV, BlockSize);
        FEnc = EVP_CIPHER_CTX_new();
        FDec = EVP_CIPHER_CTX_new();
        // Padding is off because Run hands in exactly one block per call and expects exactly one
        // block back. Any failure leaves FOk false, and Run then processes nothing.
        FOk = FEnc && FDec && EVP_EncryptInit_ex(FEnc, EVP_aes_256_ecb(), nullptr, Key, nullptr) == 1 &&
              EVP_DecryptInit_ex(FDec, EVP_aes_256_ecb(), nullptr, Key, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(FEnc, 0) == 1 && EVP_CIPHER_CTX_set_padding(FDec, 0) == 1;
    }
    ~TCbcChain()
    {
        // Freeing the contexts clears their key schedules.
        EVP_CIPHER_CTX_free(FEnc);
        EVP_CIPHER_CTX_free(FDec);
        OPENSSL_cleanse(FPrev, sizeof(FPrev));
    }
    TCbcChain(const TCbcChain &) = delete;
    TCbcChain &operator=(const TCbcChain &) = delete;

    bool Ok() const { return FOk; }

    // Processes N bytes; N may be a non-multiple of 16 only for the last call.
    bool Run(bool Encrypt, const unsigned char *In, unsigned char *Out, qint64 N)
    {
        unsigned char Block[BlockSize];
        int Len = 0;
        // FOk gates the loop, so after one failed OpenSSL call every later Run returns false at
        // once.
        while (FOk && N >= BlockSize) {
            if (Encrypt) {
                for (int I = 0; I < BlockSize; ++I)
                    Block[I] = In[I] ^ FPrev[I];
                // Encrypt: the plaintext is XORed with the previous ciphertext, then passes
                // through ECB, and the output becomes the next FPrev.
                FOk = EVP_EncryptUpdate(FEnc, Out, &Len, Block, BlockSize) == 1 && Len == BlockSize;
                std::memcpy(FPrev, Out, BlockSize);
            } else {
                // Decrypt: the block passes through ECB and is XORed with the previous ciphertext.
                // FPrev is copied from In before Out is written.
                FOk = EVP_DecryptUpdate(FDec, Block, &Len, In, BlockSize) == 1 && Len == BlockSize;
                for (int I = 0; I < BlockSize; ++I)
                    Block[I] ^= FPrev[I];
                std::memcpy(FPrev, In, BlockSize);
                std::memcpy(Out, Block, BlockSize);
            }
            In += BlockSize;
            Out += BlockSize;
            N -= BlockSize;
        }
        // A tail shorter than a block is XORed with the encryption of the last ciphertext block,
        // or of the IV when no full block came first. This step is the same in both directions, so
        // the output has the input's length; 20 bytes give one CBC block and a 4-byte tail.
        if (FOk && N > 0) {
            FOk = EVP_EncryptUpdate(FEnc, Block, &Len, FPrev, BlockSize) == 1 && Len == BlockSize;
            for (qint64 I = 0; I < N; ++I)
                Out[I] = In[I] ^ Block[I];
        }
        OPENSSL_cleanse(Block, sizeof(Block));
        return FOk;
    }

private:
    EVP_CIPHER_CTX *FEnc = nullptr;
    EVP_CIPHER_CTX *FDec = nullptr;
    unsigned char FPrev[BlockSize];
    bool FOk = false;
};

// The AES-256 key: the first 32 bytes of SHA-512(salt || UTF-16LE passphrase).
bool DeriveKey(const unsigned char *Salt, const QString &Password, unsigned char *Key)
{
    // Each QChar adds two bytes, low byte first, so "A" gives 0x41 0x00.
    QByteArray Input(reinterpret_cast<const char *>(Salt), SaltSize);
    for (const QChar C : Password) {
        Input.append(char(C.unicode() & 0xFF));
        Input.append(char(C.unicode() >> 8));
    }
    unsigned char Digest[EVP_MAX_MD_SIZE];
    unsigned int Len = 0;
    const bool Ok =
        EVP_Digest(Input.constData(), size_t(Input.size()), Digest, &Len, EVP_sha512(), nullptr) == 1 &&
        Len >= unsigned(KeySize);
    if (Ok)
        std::memcpy(Key, Digest, KeySize);
    OPENSSL_cleanse(Digest, sizeof(Digest));
    Wipe(Input);
    return Ok;
}

void EmptyDevice(QIODevice *Dev)
{
    // Empties Dest so that longer old content cannot remain after the new output. A QBuffer drops
    // its bytes and a file is truncated. Any other seekable device is only rewound, and a
    // sequential one is left as it is.
    if (auto *Buffer = qobject_cast<QBuffer *>(Dev)) {
        Buffer->buffer().clear();
        Buffer->seek(0);
    } else if (auto *File = qobject_cast<QFileDevice *>(Dev)) {
        File->resize(0);
        File->seek(0);
    } else if (!Dev->isSequential()) {
        Dev->seek(0);
    }
}

// Reads pieces of Source (whole multiples of the block size, except the
// last) and hands them to Sink; false when reading or Sink fails.
template <typename TSink> bool ForEachPiece(QIODevice *Source, TSink Sink)
{
    QByteArray Carry;
    bool Ok = true;
    while (Ok) {
        // An empty read, whether at the end or on an error, is taken as the end of input.
        QByteArray Piece = Source->read(PieceSize);
        const bool AtEnd = Piece.isEmpty();
        Carry.append(Piece);
        Wipe(Piece);
        // Before the end only whole blocks are passed on, and the remainder is kept in Carry: 5
        // carried bytes plus 8192 read give 8192 passed on and 5 kept. At the end, whatever
        // remains is passed on.
        const qint64 Take = AtEnd ? Carry.size() : Carry.size() - Carry.size() % BlockSize;
        if (Take > 0) {
            Ok = Sink(reinterpret_cast<const unsigned char *>(Carry.constData()), Take);
            QByteArray Rest = Carry.mid(Take);
            Wipe(Carry);
            Carry = Rest;
        }
        if (AtEnd)
            break;
    }
    Wipe(Carry);
    return Ok;
}

} // namespace

TVellumAES::TVellumAES(const QString &Password, TRandomSource Random)
    : FPassword(Password), FRandom(std::move(Random))
{
}

TVellumAES::~TVellumAES()
{
    if (!FPassword.isEmpty()) {
        // Detached first, so clearing touches only this object's copy and not storage shared with
        // the caller's QString.
        FPassword.detach();
        OPENSSL_cleanse(FPassword.data(), size_t(FPassword.size()) * sizeof(QChar));
    }
}

void TVellumAES::SetRandomSource(TRandomSource Random)
{
    FRandom = std::move(Random);
}

bool TVellumAES::EncodeStream(QIODevice *Source, QIODevice *Dest)
{
    if (!Source || !Dest)
        return false;
    EmptyDevice(Dest);

    // The whole source, from its start: seekable devices are read twice,
    // a sequential one is first taken into memory.
    QBuffer Memory;
    QByteArray MemoryBytes;
    QIODevice *In = Source;
    // A sequential source cannot be rewound for the second pass, so it is read whole into a
    // QBuffer.
    if (Source->isSequential()) {
        MemoryBytes = Source->readAll();
        Memory.setBuffer(&MemoryBytes);
        Memory.open(QIODevice::ReadOnly);
        In = &Memory;
    }
    // Every return goes through Finish, so the in-memory copy is closed and wiped.
    auto Finish = [&](bool Result) {
        Memory.close();
        Wipe(MemoryBytes);
        return Result;
    };
    // An empty source is refused: size 0 returns false and leaves Dest emptied.
    if (In->size() <= 0 || !In->seek(0))
        return Finish(false);

    QCryptographicHash Md5(QCryptographicHash::Md5);
    if (!ForEachPiece(In, [&](const unsigned char *P, qint64 N) {
            Md5.addData(QByteArrayView(reinterpret_cast<const char *>(P), N));
            return true;
        }))
        return Finish(false);
    const QByteArray Check = Md5.result();

    unsigned char Salt[SaltSize];
    unsigned char IV[BlockSize];
    // A source given to the constructor or SetRandomSource is used when set; otherwise OpenSSL's
    // generator is used.
    const TRandomSource &Random = FRandom ? FRandom : TRandomSource(CryptoRandomBytes);
    if (!Random(Salt, SaltSize) || !Random(IV, BlockSize))
        return Finish(false);

    unsigned char Key[KeySize];
    if (!DeriveKey(Salt, FPassword, Key))
        return Finish(false);
    TCbcChain Chain(Key, IV);
    // Cleared as soon as the contexts hold their key schedules.
    OPENSSL_cleanse(Key, sizeof(Key));

    bool Ok = Chain.Ok() && Dest->write(reinterpret_cast<const char *>(Salt), SaltSize) == SaltSize &&
              Dest->write(reinterpret_cast<const char *>(IV), BlockSize) == BlockSize;
    unsigned char Out[PieceSize];
    if (Ok) {
        // The 16-byte MD5 is encrypted as the first CBC block, so the data chain continues from
        // its ciphertext, as DecodeStream expects.
        Ok = Chain.Run(true, reinterpret_cast<const unsigned char *>(Check.constData()), Out, BlockSize) &&
             Dest->write(reinterpret_cast<const char *>(Out), BlockSize) == BlockSize;
    }
    Ok = Ok && In->seek(0) && ForEachPiece(In, [&](const unsigned char *P, qint64 N) {
             // Runs are cut at PieceSize to fit Out. Because PieceSize is a multiple of 16, only
             // the final run of the stream can end in a short tail.
             for (qint64 Done = 0; Done < N; Done += PieceSize) {
                 const qint64 Len = qMin(PieceSize, N - Done);
                 if (!Chain.Run(true, P + Done, Out, Len) ||
                     Dest->write(reinterpret_cast<const char *>(Out), Len) != Len)
                     return false;
             }
             return true;
         });
    OPENSSL_cleanse(Out, sizeof(Out));
    // On failure Dest is emptied again, so no partial ciphertext is left in it.
    if (!Ok)
        EmptyDevice(Dest);
    return Finish(Ok);
}

qint64 TVellumAES::DecodeStream(QIODevice *Source, QIODevice *Dest)
{
    // Returns -2 when the input cannot hold a header plus data, and -1 when key derivation,
    // decryption or the check fails. A source of exactly 48 bytes is refused.
    if (!Source || !Dest || Source->size() <= HeaderSize)
        return -2;
    const QByteArray Salt = Source->read(SaltSize);
    const QByteArray IV = Source->read(BlockSize);
    const QByteArray EncryptedCheck = Source->read(BlockSize);
    if (Salt.size() != SaltSize || IV.size() != BlockSize || EncryptedCheck.size() != BlockSize)
        return -2;

    unsigned char Key[KeySize];
    if (!DeriveKey(reinterpret_cast<const unsigned char *>(Salt.constData()), FPassword, Key))
        return -1;
    TCbcChain Chain(Key, reinterpret_cast<const unsigned char *>(IV.constData()));
    OPENSSL_cleanse(Key, sizeof(Key));

    unsigned char Check[BlockSize];
    // Decrypting the check block first also advances the chain, in the same order that
    // EncodeStream used.
    if (!Chain.Run(false, reinterpret_cast<const unsigned char *>(EncryptedCheck.constData()), Check,
                   BlockSize))
        return -1;

    QCryptographicHash Md5(QCryptographicHash::Md5);
    qint64 Written = 0;
    unsigned char Out[PieceSize];
    // Plaintext is written to Dest as it is decrypted, before the MD5 can be compared, so on a
    // mismatch the output is already in Dest when -1 is returned.
    const bool Ok = ForEachPiece(Source, [&](const unsigned char *P, qint64 N) {
        for (qint64 Done = 0; Done < N; Done += PieceSize) {
            const qint64 Len = qMin(PieceSize, N - Done);
            if (!Chain.Run(false, P + Done, Out, Len) ||
                Dest->write(reinterpret_cast<const char *>(Out), Len) != Len)
                return false;
            Md5.addData(QByteArrayView(reinterpret_cast<const char *>(Out), Len));
            Written += Len;
        }
        return true;
    });
    OPENSSL_cleanse(Out, sizeof(Out));
    const QByteArray Digest = Md5.result();
    const bool Match =
        Ok && Digest.size() == BlockSize && std::memcmp(Digest.constData(), Check, BlockSize) == 0;
    OPENSSL_cleanse(Check, sizeof(Check));
    if (!Match)
        return -1;
    // For a seekable Dest, the result is its whole size after writing.
    return Dest->isSequential() ? Written : Dest->size();
}

QString TVellumAES::EncodeString(const QString &SourceStr)
{
    QByteArray Plain;
    // Becomes UTF-16LE, two bytes per QChar, the same layout that DeriveKey uses for the password.
    Plain.reserve(SourceStr.size() * 2);
    for (const QChar C : SourceStr) {
        Plain.append(char(C.unicode() & 0xFF));
        Plain.append(char(C.unicode() >> 8));
    }
    QByteArray Encrypted;
    bool Ok = false;
    {
        QBuffer In(&Plain);
        QBuffer Out(&Encrypted);
        Ok = In.open(QIODevice::ReadOnly) && Out.open(QIODevice::ReadWrite) && EncodeStream(&In, &Out);
    }
    Wipe(Plain);
    if (!Ok)
        return QString();
    // An encryption failure gives an empty result; this includes an empty SourceStr, since
    // EncodeStream refuses a source of size 0.
    return QString::fromLatin1(Encrypted.toBase64());
}

QString TVellumAES::DecodeString(const QString &EncodeStr)
{
    QByteArray Base64;
    Base64.reserve(EncodeStr.size());
    for (const QChar C : EncodeStr) {
        const char16_t U = C.unicode();
        // Characters outside the Base64 alphabet, such as spaces or line breaks, are dropped
        // before decoding.
        if ((U >= u'A' && U <= u'Z') || (U >= u'a' && U <= u'z') || (U >= u'0' && U <= u'9') || U == u'+' ||
            U == u'/' || U == u'=')
            Base64.append(char(U));
    }
    QByteArray Encrypted = QByteArray::fromBase64(Base64);
    QByteArray Plain;
    qint64 Result = -1;
    {
        QBuffer In(&Encrypted);
        QBuffer Out(&Plain);
        if (In.open(QIODevice::ReadOnly) && Out.open(QIODevice::ReadWrite))
            Result = DecodeStream(&In, &Out);
    }
    QString Text;
    // Any negative result from DecodeStream leaves the text empty.
    if (Result >= 0) {
        // Byte pairs are read back as UTF-16LE, decoding stops at the first zero character, and an
        // odd last byte is ignored.
        for (qsizetype I = 0; I + 1 < Plain.size(); I += 2) {
            const char16_t U = char16_t(uchar(Plain[I]) | (uchar(Plain[I + 1]) << 8));
            if (U == 0)
                break;
            Text.append(QChar(U));
        }
    }
    Wipe(Plain);
    return Text;
}
