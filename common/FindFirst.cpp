#include "common/FindFirst.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace {

bool HasWildcard(const QString &Pattern)
{
    return Pattern.contains(QLatin1Char('*')) || Pattern.contains(QLatin1Char('?'));
}

// "*" any run of characters, "?" one character, everything else literally
// (brackets included, which QDir's own filters would read as a character set).
QRegularExpression WildcardExpression(QString Pattern)
{
    // "*.*" is the classic spelling of "every entry", names without a dot included.
    if (Pattern == QLatin1String("*.*"))
        Pattern = QStringLiteral("*");
    QString Expr;
    for (const QChar C : Pattern) {
        if (C == QLatin1Char('*'))
            Expr += QLatin1String(".*");
        else if (C == QLatin1Char('?'))
            Expr += QLatin1Char('.');
        else
            Expr += QRegularExpression::escape(QString(C));
    }
    return QRegularExpression(QRegularExpression::anchoredPattern(Expr),
                              QRegularExpression::DotMatchesEverythingOption);
}

TSearchRec RecordOf(const QFileInfo &Info)
{
    TSearchRec R;
    R.Name = Info.fileName();
    if (Info.isSymLink()) {
        // A link is an entry of its own, never a folder to walk into.
        R.Attr |= faSymLink;
        if (Info.isFile())
            R.Size = Info.size();
    } else if (Info.isDir()) {
        R.Attr |= faDirectory;
    } else {
        if (!Info.isFile())
            R.Attr |= faSysFile; // fifo, socket, device
        R.Size = Info.size();
    }
    if (!Info.isSymLink() && !(Info.permissions() & QFileDevice::WriteOwner))
        R.Attr |= faReadOnly;
    if (R.Name.startsWith(QLatin1Char('.')))
        R.Attr |= faHidden;
    R.Time = Info.lastModified().toLocalTime();
    return R;
}

} // namespace

TFindFirst::TFindFirst(const QString &FindPath, bool FindFile, bool FindDir)
    : FFindPath(FindPath), FFindFile(FindFile), FFindDir(FindDir), FFindAll(FindFile && FindDir)
{
}

QString TFindFirst::SearchPath() const
{
    if (FFolder.endsWith(QLatin1Char('/')))
        return FFolder + FSR.Name;
    return FFolder + QLatin1Char('/') + FSR.Name;
}

void TFindFirst::OpenSearch()
{
    FFirstFind = true;
    FEntries.clear();
    FNext = 0;

    const qsizetype Slash = FFindPath.lastIndexOf(QLatin1Char('/'));
    QString Pattern;
    if (Slash < 0) {
        FFolder = QStringLiteral(".");
        Pattern = FFindPath;
    } else {
        FFolder = Slash == 0 ? QStringLiteral("/") : FFindPath.left(Slash);
        Pattern = FFindPath.mid(Slash + 1);
    }
    if (Pattern.isEmpty() || Pattern == QLatin1String(".") || Pattern == QLatin1String(".."))
        return;

    if (!HasWildcard(Pattern)) {
        // A plain name finds that one entry, if it exists (a dangling link included).
        const QFileInfo Info(FFolder + QLatin1Char('/') + Pattern);
        if (Info.exists() || Info.isSymLink())
            FEntries.append(Info);
        return;
    }

    const QRegularExpression Expr = WildcardExpression(Pattern);
    const QDir Dir(FFolder);
    // System lists dangling links, fifos and sockets as well.
    const QFileInfoList All = Dir.entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &Info : All) {
        if (Expr.match(Info.fileName()).hasMatch())
            FEntries.append(Info);
    }
    // Plain code-unit order: the same on every machine, whatever the locale.
    std::sort(FEntries.begin(), FEntries.end(),
              [](const QFileInfo &A, const QFileInfo &B) { return A.fileName() < B.fileName(); });
}

bool TFindFirst::Wanted(int Attr) const
{
    const bool IsDir = (Attr & faDirectory) != 0;
    return FFindAll || (!IsDir && FFindFile) || (IsDir && FFindDir);
}

bool TFindFirst::FileFind()
{
    if (!FFirstFind)
        OpenSearch();
    while (FNext < FEntries.size()) {
        const TSearchRec R = RecordOf(FEntries.at(FNext++));
        if (Wanted(R.Attr)) {
            FSR = R;
            return true;
        }
    }
    FSR = TSearchRec();
    return false;
}
