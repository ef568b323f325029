/*
 * Reads and edits INI-style settings files. Each call reloads the whole file and edits its lines
 * in memory; a write then replaces the file by writing a temporary file and renaming it over the
 * original. Text is decoded as UTF-8 after a UTF-8 BOM, as UTF-16LE after that BOM, and as
 * windows-31j otherwise. It is written in windows-31j when that encoding returns the text
 * unchanged, and as UTF-8 with a BOM otherwise. Section and key names match without regard to
 * case. Only the first section of a name is read or edited, though EraseSection removes every one.
 * Read values are trimmed, lose one pair of enclosing quotes and are capped at MaxValueLength. A
 * single process-wide recursive mutex serialises the TIniFile calls that take it.
 */
#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// --- errors and atomic writing --------------------------------------------

EIniWriteError::EIniWriteError(const QString &FileName)
    : std::runtime_error(QStringLiteral("%1 に書き込めません").arg(FileName).toStdString()),
      FFileName(FileName), FMessage(QStringLiteral("%1 に書き込めません").arg(FileName))
{
}

namespace {

bool WriteAll(int Fd, const QByteArray &Data)
{
    const char *P = Data.constData();
    qsizetype Left = Data.size();
    // Short writes are continued and EINTR is retried. Any other write error returns false.
    while (Left > 0) {
        const ssize_t N = ::write(Fd, P, size_t(Left));
        if (N < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        P += N;
        Left -= N;
    }
    return true;
}

void SyncFolder(const QByteArray &Folder)
{
    // Syncing the folder makes the rename durable. An open or fsync failure here is ignored.
    const int Fd = ::open(Folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (Fd >= 0) {
        ::fsync(Fd);
        ::close(Fd);
    }
}

} // namespace

void WriteFileAtomic(const QString &FileName, const QByteArray &Data)
{
    // Write through a symbolic link to the file it names, so that the link stays.
    QString Target = QFileInfo(FileName).absoluteFilePath();
    const QFileInfo Info(Target);
    // Renaming onto the link itself would replace the link with a regular file, so the target path
    // is used instead.
    if (Info.isSymLink() && !Info.symLinkTarget().isEmpty())
        Target = Info.symLinkTarget();

    const QByteArray Path = QFile::encodeName(Target);
    struct stat St
    {
    };
    const bool Exists = ::stat(Path.constData(), &St) == 0;
    // A missing file is created. An existing file must be a regular file with at least one write
    // bit set and pass access(W_OK).
    if (Exists) {
        // The rename below would replace even a read-only file, and the
        // superuser may write anything: honour the permission bits ourselves.
        if (!S_ISREG(St.st_mode) || (St.st_mode & 0222) == 0 || ::access(Path.constData(), W_OK) != 0)
            throw EIniWriteError(FileName);
    }

    const QByteArray Folder = QFile::encodeName(QFileInfo(Target).absolutePath());
    // The temporary file goes in the target's own folder, so the rename stays within one file
    // system. For example, "/home/u/app.ini" gives "/home/u/.app.ini.XXXXXX", and mkostemp fills
    // in the Xs.
    QByteArray Temp = Folder + '/' + '.' + QFile::encodeName(QFileInfo(Target).fileName()) + ".XXXXXX";
    const int Fd = ::mkostemp(Temp.data(), O_CLOEXEC);
    if (Fd < 0)
        throw EIniWriteError(FileName);

    bool Ok = WriteAll(Fd, Data);
    if (Ok && Exists) {
        // mkostemp creates the file with mode 0600, so an existing file's permission bits are
        // copied onto it. Ownership is restored only when running as root, and a failure there is
        // ignored.
        Ok = ::fchmod(Fd, St.st_mode & 07777) == 0;
        if (Ok && ::geteuid() == 0 && (St.st_uid != 0 || St.st_gid != 0))
            (void)::fchown(Fd, St.st_uid, St.st_gid);
    }
    // The data is flushed before the rename, so the target holds either the old content or the
    // new.
    Ok = Ok && ::fsync(Fd) == 0;
    // close runs even after an earlier failure, so the descriptor is always released.
    Ok = (::close(Fd) == 0) && Ok;
    Ok = Ok && ::rename(Temp.constData(), Path.constData()) == 0;
    // On any failure the temporary file is removed and the original is left untouched.
    if (!Ok) {
        ::unlink(Temp.constData());
        throw EIniWriteError(FileName);
    }
    SyncFolder(Folder);
}

// --- reading and writing the text -----------------------------------------

namespace {

constexpr const char *AnsiCodePage = "windows-31j";

QStringList LoadLines(const QString &FileName)
{
    QFile File(FileName);
    // A missing or unreadable file reads as no lines. Reads then return their defaults, and writes
    // start a new file.
    if (!File.open(QIODevice::ReadOnly))
        return {};
    const QByteArray Bytes = File.readAll();
    QString Text;
    if (Bytes.startsWith("\xEF\xBB\xBF")) {
        Text = QString::fromUtf8(Bytes.mid(3));
    } else if (Bytes.startsWith("\xFF\xFE")) {
        QStringDecoder Decoder(QStringDecoder::Utf16LE);
        Text = Decoder.decode(Bytes.mid(2));
    } else {
        QStringDecoder Decoder(AnsiCodePage);
        Text = Decoder.decode(Bytes);
    }
    // Splitting on LF and then dropping one trailing CR handles both CRLF and LF files. For
    // example, "a\r\nb\r\n" gives "a", "b", "", and the final empty entry is dropped below.
    QStringList Lines = Text.split(QLatin1Char('\n'));
    for (QString &Line : Lines) {
        if (Line.endsWith(QLatin1Char('\r')))
            Line.chop(1);
    }
    if (!Lines.isEmpty() && Lines.last().isEmpty())
        Lines.removeLast();
    return Lines;
}

QByteArray EncodeLines(const QStringList &Lines)
{
    QString Text;
    for (const QString &Line : Lines) {
        Text += Line;
        // Every line, the last included, ends in CRLF.
        Text += QLatin1String("\r\n");
    }
    QStringEncoder Encoder(AnsiCodePage);
    const QByteArray Ansi = Encoder.encode(Text);
    QStringDecoder Decoder(AnsiCodePage);
    // The encoded bytes are decoded again and compared as well as checking hasError. Any text that
    // does not come back unchanged is written as UTF-8 with a BOM, which LoadLines recognises.
    if (!Encoder.hasError() && QString(Decoder.decode(Ansi)) == Text)
        return Ansi;
    return QByteArray("\xEF\xBB\xBF") + Text.toUtf8();
}

// A name or value must stay on its own line.
QString OneLine(const QString &S)
{
    QString R = S;
    for (QChar &C : R) {
        // CR, LF and NUL each become a blank; for example, "a\nb" is stored as "a b".
        if (C == QLatin1Char('\r') || C == QLatin1Char('\n') || C.unicode() == 0)
            C = QLatin1Char(' ');
    }
    return R;
}

bool IsSectionLine(const QString &Line, QString *Name)
{
    const QString T = Line.trimmed();
    // A header is any line whose trimmed form starts with "[". Without a "]", the rest of the line
    // is the name, so "[Mail" gives "Mail".
    if (!T.startsWith(QLatin1Char('[')))
        return false;
    if (Name) {
        const qsizetype Close = T.indexOf(QLatin1Char(']'));
        *Name = (Close < 0 ? T.mid(1) : T.mid(1, Close - 1)).trimmed();
    }
    return true;
}

bool IsKeyLine(const QString &Line, QString *Key, QString *Value)
{
    // The first "=" splits the line, so "a=b=c" gives key "a" and value "b=c". The value stays
    // untrimmed until CleanValue.
    const qsizetype Eq = Line.indexOf(QLatin1Char('='));
    if (Eq < 0)
        return false;
    const QString K = Line.left(Eq).trimmed();
    // Keys starting with ";" (comments) or "[" are not keys.
    if (K.isEmpty() || K.startsWith(QLatin1Char(';')) || K.startsWith(QLatin1Char('[')))
        return false;
    if (Key)
        *Key = K;
    if (Value)
        *Value = Line.mid(Eq + 1);
    return true;
}

bool SameName(const QString &A, const QString &B)
{
    return A.compare(B, Qt::CaseInsensitive) == 0;
}

// Lines [Begin, End) of the first section named Section (Begin is the line
// after its header), or Begin = -1.
void FindSection(const QStringList &Lines, const QString &Section, qsizetype &Begin, qsizetype &End)
{
    Begin = -1;
    // End defaults to the line count, so the last section runs to the end of the file.
    End = Lines.size();
    QString Name;
    for (qsizetype I = 0; I < Lines.size(); ++I) {
        if (!IsSectionLine(Lines[I], &Name))
            continue;
        // The loop stops at the first header after a match, so later sections with the same name
        // are never seen.
        if (Begin >= 0) {
            End = I;
            return;
        }
        // The name is cleaned the same way WriteString cleans it, so a lookup finds what was
        // written.
        if (SameName(Name, OneLine(Section).trimmed()))
            Begin = I + 1;
    }
}

qsizetype FindKey(const QStringList &Lines, qsizetype Begin, qsizetype End, const QString &Ident)
{
    QString Key;
    for (qsizetype I = Begin; I < End; ++I) {
        // Only the first matching key in the range is returned.
        if (IsKeyLine(Lines[I], &Key, nullptr) && SameName(Key, OneLine(Ident).trimmed()))
            return I;
    }
    return -1;
}

QString CleanValue(const QString &Raw)
{
    QString V = Raw.trimmed();
    // After trimming, one pair of enclosing quotes is removed. For example, `  " a "` reads as ` a
    // `.
    if (V.size() >= 2 && V.startsWith(QLatin1Char('"')) && V.endsWith(QLatin1Char('"')))
        V = V.mid(1, V.size() - 2);
    if (V.size() > TIniFile::MaxValueLength) {
        V.truncate(TIniFile::MaxValueLength);
        // The value is cut at MaxValueLength UTF-16 units. A trailing high surrogate is dropped so
        // that half of a pair is never returned.
        if (V.back().isHighSurrogate())
            V.chop(1);
    }
    return V;
}

// The stored form of a value that reads back as itself: a value that reading
// would trim or dequote is enclosed in one pair of quotes.
QString StoredValue(const QString &Value)
{
    const QString V = OneLine(Value);
    const bool Quoted = V.size() >= 2 && V.startsWith(QLatin1Char('"')) && V.endsWith(QLatin1Char('"'));
    // The value `"x"` is stored as `""x""`, which CleanValue reads back as `"x"`. A value with
    // outer blanks, such as " a", is stored quoted.
    if (V.trimmed() != V || Quoted)
        return QLatin1Char('"') + V + QLatin1Char('"');
    return V;
}

int ParseInteger(const QString &S, bool *Ok)
{
    // A "0x" prefix followed by 1 to 8 hex digits is read as unsigned and cast, so "0xFFFFFFFF"
    // gives -1. A bare "0x" is shorter than 3 characters and is parsed as decimal instead, which
    // fails.
    if (S.size() > 2 && S[0] == QLatin1Char('0') && (S[1] == QLatin1Char('x') || S[1] == QLatin1Char('X'))) {
        const QString Hex = S.mid(2);
        bool HexOk = Hex.size() <= 8;
        for (const QChar C : Hex)
            HexOk = HexOk && (C.isDigit() || QStringLiteral("abcdefABCDEF").contains(C));
        const quint32 V = HexOk ? Hex.toUInt(&HexOk, 16) : 0;
        *Ok = HexOk;
        return int(V);
    }
    return S.toInt(Ok, 10);
}

} // namespace

// --- TIniFile -------------------------------------------------------------

TIniFile::TIniFile(const QString &FileName) : FFileName(FileName)
{
}

QRecursiveMutex &TIniFile::ProcessLock()
{
    // The function-local static is one lock shared by every instance in the process. Being
    // recursive, it can be locked again by a thread that already holds it.
    static QRecursiveMutex Lock;
    return Lock;
}

QString TIniFile::ReadString(const QString &Section, const QString &Ident, const QString &Default) const
{
    QMutexLocker Locker(&ProcessLock());
    // Every call reloads the file; nothing is cached between calls.
    const QStringList Lines = LoadLines(FFileName);
    qsizetype Begin, End;
    FindSection(Lines, Section, Begin, End);
    if (Begin < 0)
        return Default;
    const qsizetype At = FindKey(Lines, Begin, End, Ident);
    if (At < 0)
        return Default;
    QString Raw;
    IsKeyLine(Lines[At], nullptr, &Raw);
    return CleanValue(Raw);
}

void TIniFile::WriteString(const QString &Section, const QString &Ident, const QString &Value)
{
    const QString Sec = OneLine(Section).trimmed();
    const QString Key = OneLine(Ident).trimmed();
    // A section or key that is empty after cleaning writes nothing.
    if (Sec.isEmpty() || Key.isEmpty())
        return;
    QMutexLocker Locker(&ProcessLock());
    QStringList Lines = LoadLines(FFileName);
    const QString NewLine = Key + QLatin1Char('=') + StoredValue(Value);
    qsizetype Begin, End;
    FindSection(Lines, Sec, Begin, End);
    if (Begin < 0) {
        // A new section is appended at the end of the file.
        Lines << QLatin1Char('[') + Sec + QLatin1Char(']') << NewLine;
    } else {
        const qsizetype At = FindKey(Lines, Begin, End, Key);
        if (At >= 0) {
            // An identical line leaves the file unwritten. A key found with different case is
            // replaced using the new spelling.
            if (Lines[At] == NewLine)
                return;
            Lines[At] = NewLine;
        } else {
            // After the section's last non-blank line, before the gap to the next section.
            qsizetype Insert = End;
            // If the section holds "a=1", "" and "" before the next header, the new key goes right
            // after "a=1".
            while (Insert > Begin && Lines[Insert - 1].trimmed().isEmpty())
                --Insert;
            Lines.insert(Insert, NewLine);
        }
    }
    WriteFileAtomic(FFileName, EncodeLines(Lines));
}

int TIniFile::ReadInteger(const QString &Section, const QString &Ident, int Default) const
{
    const QString S = ReadString(Section, Ident, QString());
    bool Ok = false;
    // A missing key reads as an empty string, which ParseInteger rejects, so Default is returned.
    const int V = ParseInteger(S, &Ok);
    return Ok ? V : Default;
}

void TIniFile::WriteInteger(const QString &Section, const QString &Ident, int Value)
{
    WriteString(Section, Ident, QString::number(Value));
}

bool TIniFile::ReadBool(const QString &Section, const QString &Ident, bool Default) const
{
    // Any non-zero integer is true. Text that is not a number gives Default.
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TIniFile::WriteBool(const QString &Section, const QString &Ident, bool Value)
{
    WriteString(Section, Ident, Value ? QStringLiteral("1") : QStringLiteral("0"));
}

QDate TIniFile::ReadDate(const QString &Section, const QString &Ident, const QDate &Default) const
{
    const QString S = ReadString(Section, Ident, QString());
    const QDate D = QDate::fromString(S, QStringLiteral("yyyy/M/d"));
    // Text that does not parse as a date gives Default.
    return D.isValid() ? D : Default;
}

void TIniFile::WriteDate(const QString &Section, const QString &Ident, const QDate &Value)
{
    WriteString(Section, Ident, Value.toString(QStringLiteral("yyyy/MM/dd")));
}

QStringList TIniFile::ReadSection(const QString &Section) const
{
    QMutexLocker Locker(&ProcessLock());
    const QStringList Lines = LoadLines(FFileName);
    qsizetype Begin, End;
    FindSection(Lines, Section, Begin, End);
    QStringList Keys;
    if (Begin < 0)
        return Keys;
    QString Key;
    for (qsizetype I = Begin; I < End; ++I) {
        // Keys keep file order. Case-insensitive duplicates are dropped, and the first spelling is
        // kept.
        if (IsKeyLine(Lines[I], &Key, nullptr) && !Keys.contains(Key, Qt::CaseInsensitive))
            Keys << Key;
    }
    return Keys;
}

QStringList TIniFile::ReadSections() const
{
    QMutexLocker Locker(&ProcessLock());
    const QStringList Lines = LoadLines(FFileName);
    QStringList Sections;
    QString Name;
    for (const QString &Line : Lines) {
        // An empty header such as "[]" is not listed.
        if (IsSectionLine(Line, &Name) && !Name.isEmpty() && !Sections.contains(Name, Qt::CaseInsensitive))
            Sections << Name;
    }
    return Sections;
}

bool TIniFile::SectionExists(const QString &Section) const
{
    return ReadSections().contains(OneLine(Section).trimmed(), Qt::CaseInsensitive);
}

bool TIniFile::ValueExists(const QString &Section, const QString &Ident) const
{
    return ReadSection(Section).contains(OneLine(Ident).trimmed(), Qt::CaseInsensitive);
}

void TIniFile::EraseSection(const QString &Section)
{
    QMutexLocker Locker(&ProcessLock());
    QStringList Lines = LoadLines(FFileName);
    bool Changed = false;
    for (;;) {
        qsizetype Begin, End;
        FindSection(Lines, Section, Begin, End);
        if (Begin < 0)
            break;
        Lines.remove(Begin - 1, End - Begin + 1);
        Changed = true;
    }
    if (Changed)
        WriteFileAtomic(FFileName, EncodeLines(Lines));
}

void TIniFile::DeleteKey(const QString &Section, const QString &Ident)
{
    QMutexLocker Locker(&ProcessLock());
    QStringList Lines = LoadLines(FFileName);
    qsizetype Begin, End;
    FindSection(Lines, Section, Begin, End);
    if (Begin < 0)
        return;
    bool Changed = false;
    // Every matching key in the first section is removed. End shrinks by one for each removal
    // because the later lines move up.
    for (qsizetype At; (At = FindKey(Lines, Begin, End, Ident)) >= 0; --End) {
        Lines.removeAt(At);
        Changed = true;
    }
    if (Changed)
        WriteFileAtomic(FFileName, EncodeLines(Lines));
}
