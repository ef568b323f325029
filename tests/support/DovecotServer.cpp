// Same-folder includes: the IMAP bench compiles this file in as well.
#include "support/DovecotServer.h"

#include "support/TestCa.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Mail files belong to this account when the tests run as root (Dovecot will
// not run mail processes as root).
constexpr uint NobodyId = 65534;

// Lets the system pick a free localhost port; the probe closes on return, so the port is only
// likely to stay free. Returns 0 when listening fails.
quint16 FreePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// True only when the file opened and every byte was written.
bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QFile f(Path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Data) == Data.size();
}

// Falls back to the bare name, which QProcess then looks up in PATH.
QString DovecotBinary()
{
    for (const char *p : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
        if (QFileInfo::exists(QLatin1String(p)))
            return QLatin1String(p);
    }
    return QStringLiteral("dovecot");
}

} // namespace

TDovecotServer::TDovecotServer()
{
    // Under root, mail files and the userdb use the nobody ids; otherwise they use the current
    // effective ids.
    const bool root = ::geteuid() == 0;
    FMailUid = root ? NobodyId : ::geteuid();
    FMailGid = root ? NobodyId : ::getegid();
}

TDovecotServer::~TDovecotServer()
{
    Stop();
}

void TDovecotServer::EnableXOAuth2(const QString &IntrospectionUrl)
{
    FIntrospectionUrl = IntrospectionUrl;
}

void TDovecotServer::GiveToMailUser(const QString &Path)
{
    // Ownership is changed only under root, and a failed chown is ignored.
    if (::geteuid() == 0)
        (void)::chown(QFile::encodeName(Path).constData(), FMailUid, FMailGid);
}

// Creates missing parents first, each new folder with mode 0755 and owned by the mail user; an
// existing folder is left as it is and counts as success.
bool TDovecotServer::MakeFolder(const QString &Path)
{
    if (QFileInfo(Path).isDir())
        return true;
    const QString parent = QFileInfo(Path).absolutePath();
    if (!QFileInfo(parent).isDir() && !MakeFolder(parent))
        return false;
    if (!QDir().mkdir(Path))
        return false;
    ::chmod(QFile::encodeName(Path).constData(), 0755);
    GiveToMailUser(Path);
    return true;
}

QString TDovecotServer::MaildirOf(const QString &User) const
{
    // Empty until Start has created the root folder.
    return FRoot ? FRoot->path() + QStringLiteral("/mail/") + User : QString();
}

QString TDovecotServer::MailBoxFolder(const QString &User, const QByteArray &ImapName) const
{
    // INBOX, in any letter case, is the maildir itself.
    if (ImapName.toUpper() == "INBOX")
        return MaildirOf(User);
    // Maildir++: one folder per mailbox, named "." + the modified UTF-7 name.
    return MaildirOf(User) + QStringLiteral("/.") + QString::fromLatin1(ImapName);
}

bool TDovecotServer::CreateMailBox(const QString &User, const QByteArray &ImapName)
{
    // Can be called again: existing folders and an existing marker file are kept.
    const QString folder = MailBoxFolder(User, ImapName);
    for (const char *sub : {"/cur", "/new", "/tmp"}) {
        if (!MakeFolder(folder + QLatin1String(sub)))
            return false;
    }
    if (ImapName.toUpper() != "INBOX") {
        // Maildir++ marks a mailbox folder with this file.
        const QString marker = folder + QStringLiteral("/maildirfolder");
        if (!QFileInfo::exists(marker)) {
            if (!WriteFile(marker, QByteArray()))
                return false;
            GiveToMailUser(marker);
        }
    }
    return true;
}

bool TDovecotServer::AddMessage(const QString &User, const QByteArray &ImapName, const QByteArray &Message,
                                bool Seen)
{
    // Creating the mailbox first lets a message go into a mailbox the test never made itself.
    if (!CreateMailBox(User, ImapName))
        return false;
    // Dovecot numbers new files in the order of the time stamp that starts
    // their names, so a counter there keeps the order of the calls.
    const qint64 n = ++FNextFile;
    // The first call gives the base name 1500000001.M1P1 plus the fixed suffix; a seen message
    // goes to cur with ":2,S" appended, an unseen one to new.
    const QString base = QStringLiteral("%1.M%2P1.tidewell-test").arg(1500000000 + n).arg(n);
    const QString path =
        MailBoxFolder(User, ImapName) +
        (Seen ? QStringLiteral("/cur/") + base + QStringLiteral(":2,S") : QStringLiteral("/new/") + base);
    if (!WriteFile(path, Message))
        return false;
    GiveToMailUser(path);
    return true;
}

bool TDovecotServer::SeedMessages(const QString &User, const QByteArray &ImapName, int Count,
                                  const std::function<QByteArray(int)> &Make)
{
    // Make receives 1 to Count; the first failure stops the loop and keeps the messages already
    // added.
    for (int i = 1; i <= Count; ++i) {
        if (!AddMessage(User, ImapName, Make(i)))
            return false;
    }
    return true;
}

QStringList TDovecotServer::MessageFiles(const QString &User, const QByteArray &ImapName) const
{
    QStringList files;
    const QString folder = MailBoxFolder(User, ImapName);
    // Both folders are listed and merged.
    for (const char *sub : {"/new", "/cur"}) {
        const QDir dir(folder + QLatin1String(sub));
        const QStringList names = dir.entryList(QDir::Files, QDir::Name);
        for (const QString &name : names)
            files << dir.filePath(name);
    }
    // Sorted by file name alone, so the time stamp order from AddMessage holds across new and cur.
    std::sort(files.begin(), files.end(), [](const QString &A, const QString &B) {
        return QFileInfo(A).fileName() < QFileInfo(B).fileName();
    });
    return files;
}

// Returns the flag letters after ":2,", such as "S"; a name without that part has no flags.
QString TDovecotServer::FlagsOfFile(const QString &Path)
{
    const QString name = QFileInfo(Path).fileName();
    const qsizetype at = name.indexOf(QStringLiteral(":2,"));
    return at < 0 ? QString() : name.mid(at + 3);
}

bool TDovecotServer::WriteConfig(const QMap<QString, QString> &Users, QString &VError)
{
    // Needs FRoot, which Start creates before calling this.
    const QString root = FRoot->path();
    const TTestCa &ca = TTestCa::Instance();
    for (const char *sub : {"/run", "/state", "/mail", "/home"}) {
        if (!QDir().mkpath(root + QLatin1String(sub))) {
            VError = QStringLiteral("cannot create folders in ") + root;
            return false;
        }
    }
    ::chmod(QFile::encodeName(root).constData(), 0755);
    ::chmod(QFile::encodeName(root + QStringLiteral("/run")).constData(), 0755);
    GiveToMailUser(root + QStringLiteral("/mail"));
    GiveToMailUser(root + QStringLiteral("/home"));

    QByteArray passwd;
    for (auto it = Users.cbegin(); it != Users.cend(); ++it) {
        // One passwd-file line per user, with the password in plain text, such as
        // "s1:{PLAIN}pw::::::".
        passwd += it.key().toUtf8() + ":{PLAIN}" + it.value().toUtf8() + "::::::\n";
        // Every user gets an INBOX maildir before Dovecot starts.
        if (!CreateMailBox(it.key(), "INBOX")) {
            VError = QStringLiteral("cannot create the maildir of ") + it.key();
            return false;
        }
    }
    if (!WriteFile(root + QStringLiteral("/passwd"), passwd)) {
        VError = QStringLiteral("cannot write the passwd file");
        return false;
    }
    ::chmod(QFile::encodeName(root + QStringLiteral("/passwd")).constData(), 0644);

    QByteArray conf;
    const auto line = [&conf](const QString &Text) { conf += Text.toUtf8() + '\n'; };
    line(QStringLiteral("base_dir = %1/run").arg(root));
    line(QStringLiteral("state_dir = %1/state").arg(root));
    // The port in the instance name keeps several test servers apart.
    line(QStringLiteral("instance_name = tidewell-test-%1").arg(FPort));
    line(QStringLiteral("log_path = /dev/stderr"));
    line(QStringLiteral("protocols = imap"));
    line(QStringLiteral("listen = 127.0.0.1"));
    line(QStringLiteral("default_login_user = dovenull"));
    line(QStringLiteral("default_internal_user = dovecot"));
    line(QStringLiteral("ssl = required"));
    line(QStringLiteral("ssl_cert = <%1").arg(ca.ServerCertFile()));
    line(QStringLiteral("ssl_key = <%1").arg(ca.ServerKeyFile()));
    line(QStringLiteral("ssl_client_ca_file = %1").arg(ca.CaCertFile()));
    line(QStringLiteral("disable_plaintext_auth = yes"));
    line(QStringLiteral("auth_verbose = yes"));
    // XOAUTH2 is offered only after EnableXOAuth2 with a non-empty URL.
    line(QStringLiteral("auth_mechanisms = plain login%1")
             .arg(FIntrospectionUrl.isEmpty() ? QString() : QStringLiteral(" xoauth2")));
    line(QStringLiteral("mail_location = maildir:%1/mail/%u").arg(root));
    line(QStringLiteral("first_valid_uid = 1"));
    // Port 0 disables the plain IMAP listener, so only IMAPS listens, on FPort.
    line(QStringLiteral(
             "service imap-login {\n  chroot =\n  inet_listener imap {\n    port = 0\n  }\n"
             "  inet_listener imaps {\n    address = 127.0.0.1\n    port = %1\n    ssl = yes\n  }\n}")
             .arg(FPort));
    line(QStringLiteral("service anvil {\n  chroot =\n}"));
    // A raised per-user, per-address connection limit for tests that open many sessions.
    line(QStringLiteral("protocol imap {\n  mail_max_userip_connections = 100\n}"));
    line(QStringLiteral(
             "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u %1/passwd\n}")
             .arg(root));
    if (!FIntrospectionUrl.isEmpty()) {
        // Settings for the oauth2 passdb: tokens are posted to the introspection URL, and the test
        // CA file is given for that connection.
        const QByteArray oauth = "introspection_mode = post\n"
                                 "introspection_url = " +
                                 FIntrospectionUrl.toUtf8() +
                                 "\n"
                                 "force_introspection = yes\n"
                                 "username_attribute = username\n"
                                 "active_attribute = active\n"
                                 "active_value = true\n"
                                 "tls_ca_cert_file = " +
                                 ca.CaCertFile().toUtf8() + "\n";
        if (!WriteFile(root + QStringLiteral("/oauth2.conf"), oauth)) {
            VError = QStringLiteral("cannot write the oauth2 configuration");
            return false;
        }
        ::chmod(QFile::encodeName(root + QStringLiteral("/oauth2.conf")).constData(), 0644);
        line(QStringLiteral("passdb {\n  driver = oauth2\n  mechanisms = xoauth2\n  args = %1/oauth2.conf\n}")
                 .arg(root));
    }
    // Every user runs with the ids chosen in the constructor and a home folder under the root
    // folder.
    line(QStringLiteral("userdb {\n  driver = static\n  args = uid=%1 gid=%2 home=%3/home/%u\n}")
             .arg(FMailUid)
             .arg(FMailGid)
             .arg(root));
    if (!WriteFile(root + QStringLiteral("/dovecot.conf"), conf)) {
        VError = QStringLiteral("cannot write dovecot.conf");
        return false;
    }
    return true;
}

bool TDovecotServer::Start(const QMap<QString, QString> &UsersAndPasswords, QString *VError)
{
    QString error;
    TTestCa::Instance().TrustForThisProcess();
    // The temporary folder is kept across calls, so a restart keeps the mail already stored.
    if (!FRoot) {
        FRoot =
            std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tidewell-dovecot-XXXXXX"));
        if (!FRoot->isValid()) {
            if (VError)
                *VError = QStringLiteral("cannot create a temporary folder");
            return false;
        }
    }
    // The port is free when probed; another process may take it before
    // Dovecot binds it, so a failed start is tried again on a new port.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Ends any earlier process before each attempt.
        Stop();
        FPort = FreePort();
        FLog.clear();
        // No port on this attempt, so the loop tries again.
        if (FPort == 0) {
            error = QStringLiteral("no free port");
            continue;
        }
        // A failure to configure or launch ends the attempts at once; only a missing port or a
        // server that never becomes ready leads to another attempt.
        if (!WriteConfig(UsersAndPasswords, error))
            break;
        FProcess = std::make_unique<QProcess>();
        FProcess->setProcessChannelMode(QProcess::MergedChannels);
        FProcess->start(DovecotBinary(), {QStringLiteral("-F"), QStringLiteral("-c"),
                                          FRoot->path() + QStringLiteral("/dovecot.conf")});
        if (!FProcess->waitForStarted(10000)) {
            error = QStringLiteral("cannot run dovecot: ") + FProcess->errorString();
            break;
        }
        if (WaitUntilReady(error))
            return true;
    }
    // The error is followed by everything Dovecot printed.
    if (VError)
        *VError = error + QStringLiteral("\n") + Log();
    Stop();
    return false;
}

bool TDovecotServer::WaitUntilReady(QString &VError)
{
    // Up to 30 seconds in all, with each connection try waiting up to 1 second.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (FProcess->state() == QProcess::NotRunning) {
            VError = QStringLiteral("dovecot ended at start");
            return false;
        }
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, FPort);
        if (probe.waitForConnected(1000)) {
            // A port that accepts connections counts as ready.
            probe.abort();
            return true;
        }
        // Nothing to connect to yet: wait for Dovecot to report something.
        FProcess->waitForReadyRead(200);
        // Output is kept in FLog so that Log can show why a start failed.
        FLog += FProcess->readAll();
    }
    VError = QStringLiteral("dovecot did not start listening");
    return false;
}

QString TDovecotServer::Log()
{
    // Output read here is appended, so Log returns everything printed since the last Start cleared
    // it.
    if (FProcess)
        FLog += FProcess->readAll();
    return QString::fromUtf8(FLog);
}

bool TDovecotServer::IsRunning() const
{
    // False before Start and after Stop, since Stop drops the process.
    return FProcess && FProcess->state() != QProcess::NotRunning;
}

void TDovecotServer::Stop()
{
    if (!FProcess)
        return;
    // Asks the process to end first, and kills it if it has not finished after 15 seconds.
    if (FProcess->state() != QProcess::NotRunning) {
        FProcess->terminate();
        if (!FProcess->waitForFinished(15000)) {
            FProcess->kill();
            FProcess->waitForFinished(5000);
        }
    }
    // Keeps the last output so that Log still works after the process is gone.
    FLog += FProcess->readAll();
    FProcess.reset();
}
