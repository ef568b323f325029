#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A private Dovecot IMAP server for one test: implicit TLS on 127.0.0.1 and a
// free port, with a certificate from the test CA (support/TestCa.h, which
// Start() also makes this process trust), plain-text passwords in a
// passwd-file and maildirs in a temporary folder. Stopped and removed by the
// destructor.
//
// Mailboxes are named as on the wire (modified UTF-7, "INBOX" for the inbox);
// they can be filled directly on disk, which is much faster than IMAP for
// thousands of messages. Messages added before a mailbox is first opened
// receive their UIDs (1, 2, ...) in the order they were added.
class TDovecotServer
{
public:
    TDovecotServer();
    ~TDovecotServer();

    TDovecotServer(const TDovecotServer &) = delete;
    TDovecotServer &operator=(const TDovecotServer &) = delete;

    // Call before Start(): also accept SASL XOAUTH2 logins, whose tokens
    // Dovecot checks by POSTing them to IntrospectionUrl (an https URL of a
    // local test server with a certificate from the test CA). Dovecot sends
    // the form body "token=<access token>&client_id=&client_secret="; the
    // answer must be a JSON object with "active": true and "username": <the
    // user>. Any other answer refuses the token: Dovecot then sends the
    // client a JSON error continuation and ends the login with NO.
    void EnableXOAuth2(const QString &IntrospectionUrl);

    // Writes the configuration and starts Dovecot; returns when it accepts
    // connections. False with VError (and the server's log) on failure.
    bool Start(const QMap<QString, QString> &UsersAndPasswords, QString *VError = nullptr);
    void Stop();
    bool IsRunning() const;

    QString Host() const { return QStringLiteral("127.0.0.1"); }
    quint16 Port() const { return FPort; }
    // What Dovecot logged so far.
    QString Log();

    // The user's maildir (the inbox's folder).
    QString MaildirOf(const QString &User) const;
    // The folder of a mailbox ("INBOX" or a modified UTF-7 name).
    QString MailBoxFolder(const QString &User, const QByteArray &ImapName) const;
    bool CreateMailBox(const QString &User, const QByteArray &ImapName);
    // Puts a message into the mailbox (created when missing), unread unless Seen.
    bool AddMessage(const QString &User, const QByteArray &ImapName, const QByteArray &Message,
                    bool Seen = false);
    // Adds Count messages made by Make(i) for i = 1..Count, in that order.
    bool SeedMessages(const QString &User, const QByteArray &ImapName, int Count,
                      const std::function<QByteArray(int)> &Make);
    // The message files of a mailbox (new and cur), sorted by file name.
    QStringList MessageFiles(const QString &User, const QByteArray &ImapName) const;
    // The maildir flags of a message file ("S" for seen, ... ; empty for none).
    static QString FlagsOfFile(const QString &Path);

private:
    bool WriteConfig(const QMap<QString, QString> &Users, QString &VError);
    bool WaitUntilReady(QString &VError);
    bool MakeFolder(const QString &Path);
    void GiveToMailUser(const QString &Path);

    std::unique_ptr<QTemporaryDir> FRoot;
    std::unique_ptr<QProcess> FProcess;
    QByteArray FLog;
    quint16 FPort = 0;
    QString FIntrospectionUrl;
    uint FMailUid = 0;
    uint FMailGid = 0;
    qint64 FNextFile = 0;
};
