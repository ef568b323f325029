#include "support/TestCa.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtGlobal>

namespace {

// Stdout and stderr are merged so that the qFatal message carries openssl's own error text; a
// 60-second time-out, a crash or a non-zero exit code all count as failure.
void RunOpenSsl(const QString &Folder, const QStringList &Args)
{
    QProcess p;
    p.setWorkingDirectory(Folder);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("openssl"), Args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(Args.join(QLatin1Char(' '))), p.readAll().constData());
}

void WriteText(const QString &Path, const QByteArray &Text)
{
    QFile f(Path);
    // Truncate makes a rerun replace the whole file; a short write fails just like a failed open.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Text) != Text.size())
        qFatal("cannot write %s", qPrintable(Path));
}

// Makes Name.key and a request with CN=Name, then signs it with ca.pem and ca.key using an
// extension file that marks it as a non-CA serverAuth certificate; AltNames decides which hosts it
// is valid for. It needs ca.pem and ca.key in Folder, so it may only run after the CA exists.
void MakeServerCert(const QString &Folder, const QString &Name, const QByteArray &AltNames)
{
    const QString ext = Name + QStringLiteral(".ext");
    WriteText(Folder + QLatin1Char('/') + ext,
              "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
              "extendedKeyUsage=serverAuth\nsubjectAltName=" + AltNames + "\n");
    RunOpenSsl(Folder, {QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        Name + QStringLiteral(".key"), QStringLiteral("-out"), Name + QStringLiteral(".csr"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + Name});
    // -CAcreateserial creates the serial file on the first signing, and the second signing reuses
    // it.
    RunOpenSsl(Folder, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        Name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-CAcreateserial"),
                        QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-sha256"),
                        QStringLiteral("-extfile"), ext, QStringLiteral("-out"), Name + QStringLiteral(".pem")});
}

} // namespace

const TTestCa &TTestCa::Instance()
{
    // A function-local static, so it is built once, on the first call, with initialisation that
    // C++11 makes thread-safe.
    static const TTestCa ca;
    return ca;
}

TTestCa::TTestCa()
{
    // Static so that the folder and its files outlive the constructor and are removed only at
    // process exit; a local QTemporaryDir would delete them as soon as the constructor returned.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tidewell-ca-XXXXXX"));
    if (!dir.isValid())
        qFatal("cannot create a temporary folder for the test CA");
    FFolder = dir.path();
    // Both constraints are marked critical with CA:TRUE and keyCertSign, so the certificate can
    // sign the server certificates below.
    RunOpenSsl(FFolder, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                         QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                         QStringLiteral("ca.key"), QStringLiteral("-out"), QStringLiteral("ca.pem"),
                         QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
                         QStringLiteral("/CN=Tidewell Test CA"), QStringLiteral("-addext"),
                         QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                         QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    MakeServerCert(FFolder, QStringLiteral("server"), "DNS:localhost,IP:127.0.0.1");
    MakeServerCert(FFolder, QStringLiteral("other"), "DNS:wrong.example");
    // Dovecot's unprivileged login processes read the key after dropping rights.
    QFile::setPermissions(FFolder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
                                       QFileDevice::ReadOther | QFileDevice::ExeOther |
                                       QFileDevice::ReadGroup | QFileDevice::ExeGroup);
}

void TTestCa::TrustForThisProcess() const
{
    // Takes effect only for code that reads the variable after this call.
    qputenv("TIDEWELL_CA_FILE", QFile::encodeName(CaCertFile()));
}
