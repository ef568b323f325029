/*
 * Builds the client TLS configuration: the default configuration with secure protocols and peer
 * verification, plus any CA certificates found in two optional PEM files.
 */
#include "platform/TlsTrust.h"

#include "common/CommonLib.h"

#include <QFile>
#include <QSsl>
#include <QSslSocket>

namespace {

QList<QSslCertificate> ReadPemFile(const QString &Path)
{
    QFile f(Path);
    if (Path.isEmpty() || !f.open(QIODevice::ReadOnly))
        return {};
    // At most 4 MiB are read, and a file holding no PEM certificates yields an empty list.
    return QSslCertificate::fromData(f.read(4 * 1024 * 1024), QSsl::Pem);
}

} // namespace

QList<QSslCertificate> ExtraTrustedCertificates()
{
    // Both files are used when both exist. An unset variable gives an empty path and therefore no
    // certificates.
    QList<QSslCertificate> certs = ReadPemFile(qEnvironmentVariable(ExtraCaFileEnv));
    certs += ReadPemFile(ExeFolder(true) + QLatin1String(ExtraCaFileName));
    return certs;
}

QSslConfiguration TidewellSslConfiguration()
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setProtocol(QSsl::SecureProtocols);
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    QList<QSslCertificate> extra = ExtraTrustedCertificates();
    if (!extra.isEmpty())
        conf.addCaCertificates(extra);
    return conf;
}
