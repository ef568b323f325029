/*
 * Drives TImapClient through scripted IMAP conversations with no network. Each test builds a
 * TConversation of server lines and expected client writes, and ClientFor hands it to a
 * TScriptSocket. The test then checks the call's result, LastFailure, Connected and whether the
 * script was used up without errors. The socket and the test share the conversation through a
 * shared pointer, so Written, Errors and Next stay readable after the client has used them. Reads
 * release every run of server steps at once, while writes must match the next client steps byte
 * for byte, even when split across several writes.
 */
#include "platform/ImapClient.h"
#include "platform/ImapSocket.h"
#include "platform/SaslMechanism.h"

#include <QBuffer>
#include <QtTest>

// Lets TImapFailure serve as a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(TImapFailure)

namespace {

// A conversation: what the server sends and what the client must write, in
// order. The socket below plays it without a network.
struct TConversation
{
    // One scripted chunk of the conversation.
    struct TStep
    {
        // True for bytes the socket hands to the client; false for bytes the client must write
        // next.
        bool FromServer;
        // Raw bytes, including the CRLF that S and C append.
        QByteArray Bytes;
    };
    // Played strictly in order; a server step is released only once every client step before it
    // has been matched.
    QList<TStep> Steps;
    // Index of the first unconsumed step, advanced both by ReadSome releasing server steps and by
    // WriteAll matching client steps.
    int Next = 0;
    // Client bytes written but not yet forming a whole client step; while non-empty they are a
    // prefix of the next expected step.
    QByteArray Unmatched;
    // Everything the client ever wrote; tests compare snapshots of it to prove a call wrote
    // nothing.
    QByteArray Written;
    // Mismatches found by the socket; a passing test expects this empty.
    QStringList Errors;
    // When the script is over: the server stays silent instead of closing.
    bool SilentAtEnd = false;

    // Adds a server line with CRLF appended; returning *this lets steps be chained.
    TConversation &S(const QByteArray &Line) { return SRaw(Line + "\r\n"); }
    // Adds server bytes as given, for literal payloads or input cut off mid-line.
    TConversation &SRaw(const QByteArray &Bytes)
    {
        Steps.append({true, Bytes});
        return *this;
    }
    // Adds a client line the client must write, CRLF appended.
    TConversation &C(const QByteArray &Line) { return CRaw(Line + "\r\n"); }
    // Adds exact client bytes, for a literal header followed by its data in one step.
    TConversation &CRaw(const QByteArray &Bytes)
    {
        Steps.append({false, Bytes});
        return *this;
    }
    // Greeting and LOGIN of user "user" with password "pass".
    TConversation &LoggedIn(const QByteArray &Capabilities = "IMAP4rev1 LITERAL+")
    {
        // LOGIN is the client's first command, so it carries tag A1 and later commands in the
        // tests start at A2; the append rows change only these capabilities to switch between
        // synchronizing literals and LITERAL+.
        return S("* OK [CAPABILITY IMAP4rev1] ready")
            .C("A1 LOGIN \"user\" \"pass\"")
            .S("A1 OK [CAPABILITY " + Capabilities + "] Logged in");
    }
    // True only when every step was consumed and no partial client write is left over.
    bool Finished() const { return Next == Steps.size() && Unmatched.isEmpty(); }
};
using TConversationPtr = std::shared_ptr<TConversation>;

// TImapSocket that plays a TConversation: reads return scripted server bytes, writes are checked
// against scripted client bytes.
class TScriptSocket : public TImapSocket
{
public:
    // Several sockets made by the same ClientFor factory share one conversation.
    explicit TScriptSocket(TConversationPtr Script) : FScript(std::move(Script)) {}

    // Ignores host, port and timeout and always succeeds, so a failed Connect comes from the
    // greeting, the login exchange or the client's own settings.
    bool Open(const QString &, quint16, int, QString &) override
    {
        FOpen = true;
        return true;
    }
    bool IsOpen() const override { return FOpen; }
    // Releases every server step up to the next client step into FToRead, then appends at most
    // MaxBytes of it to VBuffer, so a large release reaches the client over several calls.
    TImapIoResult ReadSome(QByteArray &VBuffer, qint64 MaxBytes, int TimeoutMs) override
    {
        TConversation &s = *FScript;
        // Stops at the first client step, so the server never answers a command the client has not
        // written yet.
        while (s.Next < s.Steps.size() && s.Steps[s.Next].FromServer)
            FToRead += s.Steps[s.Next++].Bytes;
        // Nothing left to hand out; the result depends on why.
        if (FToRead.size() == FReadPos) {
            // A look without waiting finds an idle connection, not a closed one.
            if (TimeoutMs == 0)
                return TImapIoResult::Timeout;
            // The script still expects a client write, so the client is waiting when it should be
            // sending; recorded as an error and answered with Timeout so the test can see it.
            if (s.Next < s.Steps.size()) {
                s.Errors << QStringLiteral("client waits for an answer but should write \"%1\"")
                                .arg(QString::fromLatin1(s.Steps[s.Next].Bytes));
                return TImapIoResult::Timeout;
            }
            // Script exhausted: Closed by default, or Timeout with SilentAtEnd to model a server
            // that stops answering (the "server stops answering" row).
            return s.SilentAtEnd ? TImapIoResult::Timeout : TImapIoResult::Closed;
        }
        // For example, with 10 bytes buffered, FReadPos at 4 and MaxBytes 4096, n is 6 and the
        // buffer is then drained.
        const qsizetype n = qMin<qsizetype>(MaxBytes, FToRead.size() - FReadPos);
        VBuffer.append(FToRead.constData() + FReadPos, n);
        FReadPos += n;
        // Once drained, the buffer is reset so the next released step starts again at position 0.
        if (FReadPos == FToRead.size()) {
            FToRead.clear();
            FReadPos = 0;
        }
        return TImapIoResult::Ok;
    }
    // Accumulates writes in Unmatched and consumes whole client steps from its front; one write
    // may cover several steps and one step may span several writes.
    TImapIoResult WriteAll(const QByteArray &Data, int) override
    {
        TConversation &s = *FScript;
        s.Written += Data;
        s.Unmatched += Data;
        while (!s.Unmatched.isEmpty()) {
            // No client step is due, because a server step comes first or the script ended; Closed
            // makes the client see a broken connection.
            if (s.Next >= s.Steps.size() || s.Steps[s.Next].FromServer) {
                s.Errors << QStringLiteral("client wrote \"%1\" out of turn")
                                .arg(QString::fromLatin1(s.Unmatched));
                return TImapIoResult::Closed;
            }
            const QByteArray &expected = s.Steps[s.Next].Bytes;
            // A whole step was written; the loop goes on, since the rest of the data may match the
            // following client step.
            if (s.Unmatched.startsWith(expected)) {
                s.Unmatched.remove(0, expected.size());
                ++s.Next;
            } else if (expected.startsWith(s.Unmatched)) {
                break;
            } else {
                // Neither a prefix nor a match: the client sent something other than the script
                // wants.
                s.Errors << QStringLiteral("client wrote \"%1\", expected \"%2\"")
                                .arg(QString::fromLatin1(s.Unmatched), QString::fromLatin1(expected));
                return TImapIoResult::Closed;
            }
        }
        return TImapIoResult::Ok;
    }
    void Close() override { FOpen = false; }
    // Fixed text, which a maintainer can spot when it shows up inside the client's LastError.
    QString ErrorText() const override { return QStringLiteral("script"); }

private:
    // Shared with the test and with any other socket from the same factory.
    TConversationPtr FScript;
    // Server bytes released but not yet handed to the client.
    QByteArray FToRead;
    // Read position within FToRead.
    qsizetype FReadPos = 0;
    bool FOpen = false;
};

// The factory lambda copies the shared pointer, so each socket the client creates plays the same
// conversation; host, user and password match LoggedIn, and the host reappears in the mechanism's
// "start imap.test imap" call.
std::unique_ptr<TImapClient> ClientFor(const TConversationPtr &Script)
{
    auto client = std::make_unique<TImapClient>(
        [Script] { return std::unique_ptr<TImapSocket>(std::make_unique<TScriptSocket>(Script)); });
    client->SetHost(QStringLiteral("imap.test"));
    client->SetUsername(QStringLiteral("user"));
    client->SetPassword(QStringLiteral("pass"));
    return client;
}

// A SASL mechanism that records what the client hands it.
class TTestMechanism : public TSaslMechanism
{
public:
    // Name the client is expected to match against an AUTH= capability; the "mechanism not
    // offered" row advertises only AUTH=PLAIN.
    QString Name = QStringLiteral("XOAUTH2");
    // Returned by TryStartAuthenticate; true means the client already has an initial response and
    // need not wait for a first challenge.
    bool SendsInitialResponse = false;
    QByteArray Initial = "initial";
    // Returned for the first challenge; saslLogin_data expects it on the wire Base64-encoded.
    QByteArray FirstAnswer = "user=user\x01"
                             "auth=Bearer token\x01\x01";
    // Log of calls in order, compared with the row's "calls" column.
    QStringList Calls;
    // Challenges as the mechanism received them, in order; the token-rejected row expects the
    // server's Base64 already decoded.
    QList<QByteArray> Challenges;

    QString ServiceName() const override { return Name; }
    // Always fills VInitialResponse, but only a true return lets the client use it; the "accepted"
    // row proves the bytes are not sent otherwise.
    bool TryStartAuthenticate(const QString &, const QString &, QByteArray &VInitialResponse) override
    {
        Calls << QStringLiteral("try");
        VInitialResponse = Initial;
        return SendsInitialResponse;
    }
    // Records host and protocol so rows can check the client passes "imap.test" and "imap".
    QByteArray StartAuthenticate(const QByteArray &AChallenge, const QString &AHost,
                                 const QString &AProtocol) override
    {
        Calls << QStringLiteral("start %1 %2").arg(AHost, AProtocol);
        Challenges << AChallenge;
        return FirstAnswer;
    }
    // Returns an empty answer, which the token-rejected row expects as an empty client line.
    QByteArray ContinueAuthenticate(const QByteArray &AResponse, const QString &, const QString &) override
    {
        Calls << QStringLiteral("continue");
        Challenges << AResponse;
        return {};
    }
};

// Operations badServerInput can run; CommandOf gives each one's wire command and Run makes the
// matching client call.
enum TOperation
{
    opList,
    opSelect,
    opSearch,
    opFetch,
    opAppend
};

// CRLF-terminated so it can be sent unchanged as an APPEND literal; its byte count goes inside the
// braces.
const QByteArray Message = "Subject: hi\r\n\r\nbody\r\n";
// Body a server sends Base64-encoded when it refuses the token in the token-rejected row.
const char ErrorJson[] = "{\"status\":\"401\",\"schemes\":\"Bearer\",\"scope\":\"https://mail.google.com/\"}";

// Exact bytes the client must write for Op as its second command after LoggedIn, hence tag A2.
QByteArray CommandOf(TOperation Op)
{
    switch (Op) {
    case opList:
        return "A2 LIST \"\" *\r\n";
    case opSelect:
        return "A2 SELECT \"INBOX\"\r\n";
    case opSearch:
        return "A2 UID SEARCH UID 1:* ALL\r\n";
    case opFetch:
        return "A2 UID FETCH 5 (RFC822)\r\n";
    case opAppend:
        // LoggedIn's default capabilities include LITERAL+, so the message follows a "{n+}" header
        // in the same step with no continuation.
        return "A2 APPEND \"INBOX\" {" + QByteArray::number(Message.size()) + "+}\r\n" + Message + "\r\n";
    }
    return {};
}

// Runs Op on the client and returns its result; outputs are dropped because callers check only the
// result and the failure.
bool Run(TImapClient &Client, TOperation Op)
{
    QStringList names;
    QList<qint64> uids;
    QByteArray message;
    switch (Op) {
    case opList:
        return Client.ListMailBoxes(names);
    case opSelect:
        return Client.SelectMailBox(QStringLiteral("INBOX"));
    case opSearch:
        return Client.UidSearch(QStringLiteral("UID 1:* ALL"), uids);
    case opFetch:
        return Client.UidFetchRfc822(5, message);
    case opAppend:
        return Client.Append(QStringLiteral("INBOX"), Message, QString());
    }
    return false;
}

} // namespace

Q_DECLARE_METATYPE(TOperation)

// Conversations of the client with a scripted server: what it sends, and how
// it survives whatever the server sends back.
class TestImapClient : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row gives credentials and the exact client chunks; with synchronizing literals the
    // client must pause after each chunk ending in a literal header.
    void loginArguments_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("greetingCapabilities");
        QTest::addColumn<QList<QByteArray>>("clientWrites");
        // Quote and backslash are escaped with a backslash inside the quoted string.
        QTest::newRow("quoted with escapes") << "us\"er"
                                             << "p\\ss" << QByteArray("IMAP4rev1")
                                             << QList<QByteArray>{"A1 LOGIN \"us\\\"er\" \"p\\\\ss\"\r\n"};
        // An empty password still goes out as an empty quoted string.
        QTest::newRow("empty password")
            << "user"
            << "" << QByteArray("IMAP4rev1") << QList<QByteArray>{"A1 LOGIN \"user\" \"\"\r\n"};
        // Non-ASCII bytes force a literal; the UTF-8 password is five bytes, hence {5}.
        QTest::newRow("8-bit password as literal")
            << "user" << QString::fromUtf8("p\xc3\xa4ss") << QByteArray("IMAP4rev1")
            << QList<QByteArray>{"A1 LOGIN \"user\" {5}\r\n", "p\xc3\xa4ss\r\n"};
        // CR and LF cannot appear in a quoted string; "a\r\n" (3 bytes) plus "A9 DELETE INBOX"
        // (15) gives {18}, so the text stays data inside one LOGIN command.
        QTest::newRow("line break needs a literal")
            << "user"
            << "a\r\nA9 DELETE INBOX" << QByteArray("IMAP4rev1")
            << QList<QByteArray>{"A1 LOGIN \"user\" {18}\r\n", "a\r\nA9 DELETE INBOX\r\n"};
        // Both arguments become literals: the second chunk carries the three user-name bytes, a
        // space and the password's {2} header.
        QTest::newRow("literal for the user name too")
            << QString::fromUtf8("\xe5\xb1\xb1") << QString::fromUtf8("\xc3\xa4") << QByteArray("IMAP4rev1")
            << QList<QByteArray>{"A1 LOGIN {3}\r\n", "\xe5\xb1\xb1 {2}\r\n", "\xc3\xa4\r\n"};
        // With LITERAL+ the header is "{5+}" and the data follows in the same write, without a
        // continuation.
        QTest::newRow("LITERAL+ does not wait")
            << "user" << QString::fromUtf8("p\xc3\xa4ss") << QByteArray("IMAP4rev1 LITERAL+")
            << QList<QByteArray>{"A1 LOGIN \"user\" {5+}\r\np\xc3\xa4ss\r\n"};
    }
    // Builds the login from the row, inserting a "+ go ahead" between chunks unless LITERAL+ was
    // advertised; the last chunk needs none because the tagged OK follows.
    void loginArguments()
    {
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QByteArray, greetingCapabilities);
        QFETCH(QList<QByteArray>, clientWrites);
        auto script = std::make_shared<TConversation>();
        script->S("* OK [CAPABILITY " + greetingCapabilities + "] ready");
        const bool nonSync = greetingCapabilities.contains("LITERAL+");
        for (int i = 0; i < clientWrites.size(); ++i) {
            script->CRaw(clientWrites[i]);
            if (i + 1 < clientWrites.size() && !nonSync)
                script->S("+ go ahead");
        }
        // This OK carries a capability code, so the client sends no CAPABILITY command afterwards;
        // connectOutcomes shows the opposite case.
        script->S("A1 OK [CAPABILITY IMAP4rev1] Logged in");
        auto client = ClientFor(script);
        // Overrides the defaults ClientFor set.
        client->SetUsername(user);
        client->SetPassword(password);
        QVERIFY2(client->Connect(), qPrintable(client->LastError()));
        QVERIFY(script->Errors.isEmpty());
        QVERIFY(script->Finished());
    }

    // An empty loginAnswer means the client must not send LOGIN at all.
    void connectOutcomes_data()
    {
        QTest::addColumn<QByteArray>("greeting");
        QTest::addColumn<QByteArray>("loginAnswer");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<TImapFailure>("failure");
        QTest::newRow("refused login")
            << QByteArray("* OK ready") << QByteArray("A1 NO [AUTHENTICATIONFAILED] Authentication failed.")
            << false << TImapFailure::Login;
        // A BYE greeting ends the attempt before login.
        QTest::newRow("bye greeting")
            << QByteArray("* BYE Too many connections") << QByteArray() << false << TImapFailure::Connect;
        // A tagged line before any command was sent is not a greeting.
        QTest::newRow("tagged greeting")
            << QByteArray("A1 OK hello") << QByteArray() << false << TImapFailure::Connect;
        QTest::newRow("garbage greeting")
            << QByteArray("SSH-2.0-OpenSSH") << QByteArray() << false << TImapFailure::Connect;
        // The tagged OK lacks a capability code, so on success the client is expected to ask with
        // A2 CAPABILITY.
        QTest::newRow("capabilities asked after login")
            << QByteArray("* OK [CAPABILITY IMAP4rev1] ready") << QByteArray("A1 OK Logged in") << true
            << TImapFailure::None;
    }
    void connectOutcomes()
    {
        QFETCH(QByteArray, greeting);
        QFETCH(QByteArray, loginAnswer);
        QFETCH(bool, connected);
        QFETCH(TImapFailure, failure);
        auto script = std::make_shared<TConversation>();
        script->S(greeting);
        if (!loginAnswer.isEmpty())
            script->C("A1 LOGIN \"user\" \"pass\"").S(loginAnswer);
        // Only the successful row scripts the CAPABILITY exchange; UIDPLUS comes from its untagged
        // answer.
        if (connected)
            script->C("A2 CAPABILITY").S("* CAPABILITY IMAP4rev1 UIDPLUS").S("A2 OK done");
        auto client = ClientFor(script);
        QCOMPARE(client->Connect(), connected);
        QCOMPARE(client->Connected(), connected);
        QCOMPARE(client->LastFailure(), failure);
        // The error text must not echo the password "pass".
        QVERIFY(!client->LastError().contains(QStringLiteral("pass")));
        if (connected)
            QVERIFY(client->HasCapability(QStringLiteral("uidplus")));
        QVERIFY2(script->Errors.isEmpty(), qPrintable(script->Errors.join(u'\n')));
        QVERIFY(script->Finished());
    }

    // The greeting already carries capabilities and needs no login, so the script has no client
    // step; any write would be recorded as out of turn.
    void preAuthenticatedGreetingSkipsLogin()
    {
        auto script = std::make_shared<TConversation>();
        script->S("* PREAUTH [CAPABILITY IMAP4rev1] welcome");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QVERIFY(script->Finished());
    }

    // Exchange lines alternate server, client, server after the AUTHENTICATE command; an empty
    // command means none may be sent.
    void saslLogin_data()
    {
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<bool>("initialResponse");
        QTest::addColumn<QList<QByteArray>>("exchange"); // alternately server, client lines after the command
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<TImapFailure>("failure");
        QTest::addColumn<QStringList>("calls");
        // The FirstAnswer bytes as the client must send them.
        const QByteArray answer = QByteArray("user=user\x01"
                                             "auth=Bearer token\x01\x01")
                                      .toBase64();
        const QByteArray errorJson = QByteArray(ErrorJson).toBase64();
        // The empty challenge "+ " is decoded and passed to StartAuthenticate; the client answers
        // with the Base64 answer.
        QTest::newRow("accepted") << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << false
                                  << QList<QByteArray>{"+ ", answer, "A2 OK [CAPABILITY IMAP4rev1] Success"}
                                  << QByteArray("A2 AUTHENTICATE XOAUTH2") << true << TImapFailure::None
                                  << QStringList{"try", "start imap.test imap"};
        // The second continuation carries the Base64 error body; the client passes it to
        // ContinueAuthenticate, sends its empty answer as an empty line, and the NO is a Login
        // failure.
        QTest::newRow("token rejected: error continuation answered with an empty line")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << false
            << QList<QByteArray>{"+ ", answer, "+ " + errorJson, "",
                                 "A2 NO [AUTHENTICATIONFAILED] Invalid credentials"}
            << QByteArray("A2 AUTHENTICATE XOAUTH2") << false << TImapFailure::Login
            << QStringList{"try", "start imap.test imap", "continue"};
        // Without AUTH=XOAUTH2 the client sends no AUTHENTICATE and never calls the mechanism.
        QTest::newRow("mechanism not offered")
            << QByteArray("IMAP4rev1 AUTH=PLAIN") << false << QList<QByteArray>{} << QByteArray() << false
            << TImapFailure::Unsupported << QStringList{};
        // With SASL-IR the initial response is Base64-encoded after a space on the command line
        // and StartAuthenticate is never called.
        QTest::newRow("initial response on the command line (SASL-IR)")
            << QByteArray("IMAP4rev1 SASL-IR AUTH=XOAUTH2") << true
            << QList<QByteArray>{"A2 OK [CAPABILITY IMAP4rev1] Success"}
            << QByteArray("A2 AUTHENTICATE XOAUTH2 ") + QByteArray("initial").toBase64() << true
            << TImapFailure::None << QStringList{"try"};
        // Without SASL-IR the client waits for "+" and then sends the initial response as its
        // first line.
        QTest::newRow("initial response after the first continuation without SASL-IR")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << true
            << QList<QByteArray>{"+", QByteArray("initial").toBase64(),
                                 "A2 OK [CAPABILITY IMAP4rev1] Success"}
            << QByteArray("A2 AUTHENTICATE XOAUTH2") << true << TImapFailure::None << QStringList{"try"};
        // An undecodable challenge ends the login before the mechanism is started.
        QTest::newRow("challenge not Base64")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << false << QList<QByteArray>{"+ not*base64"}
            << QByteArray("A2 AUTHENTICATE XOAUTH2") << false << TImapFailure::Protocol << QStringList{"try"};
        // The seventeenth challenge ends the login.
        QList<QByteArray> endless{"+ ", answer};
        // Challenge 1 is answered through StartAuthenticate, challenges 2 to 16 through the
        // fifteen continue calls, and challenge 17 gets no answer.
        QStringList endlessCalls{"try", "start imap.test imap"};
        for (int i = 0; i < 15; ++i) {
            endless << "+ "
                    << "";
            endlessCalls << "continue";
        }
        // No client line follows, so the client must give up without writing.
        endless << "+ ";
        QTest::newRow("endless challenges")
            << QByteArray("IMAP4rev1 AUTH=XOAUTH2") << false << endless
            << QByteArray("A2 AUTHENTICATE XOAUTH2") << false << TImapFailure::Protocol << endlessCalls;
    }
    void saslLogin()
    {
        QFETCH(QByteArray, capabilities);
        QFETCH(bool, initialResponse);
        QFETCH(QList<QByteArray>, exchange);
        QFETCH(QByteArray, command);
        QFETCH(bool, ok);
        QFETCH(TImapFailure, failure);
        QFETCH(QStringList, calls);
        auto script = std::make_shared<TConversation>();
        // The capabilities are always asked before a SASL login.
        script->S("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2] ready")
            .C("A1 CAPABILITY")
            .S("* CAPABILITY " + capabilities)
            .S("A1 OK done");
        // Rows whose login must stop before AUTHENTICATE leave the command empty.
        if (!command.isEmpty())
            script->C(command);
        for (int i = 0; i < exchange.size(); ++i) {
            if (i % 2 == 0)
                script->S(exchange[i]);
            else
                script->C(exchange[i]);
        }
        // Declared before the client, so it is destroyed after it.
        TTestMechanism mechanism;
        mechanism.SendsInitialResponse = initialResponse;
        auto client = ClientFor(script);
        client->SetAuthType(TImapAuthType::Sasl);
        client->SetSaslMechanisms({&mechanism});
        QCOMPARE(client->Connect(), ok);
        QCOMPARE(client->LastFailure(), failure);
        QCOMPARE(client->Connected(), ok);
        QCOMPARE(mechanism.Calls, calls);
        // Only the rejected-token row checks the decoded challenges: the first empty, then the
        // error body.
        if (failure == TImapFailure::Login)
            QCOMPARE(mechanism.Challenges, (QList<QByteArray>{"", ErrorJson}));
        QVERIFY2(script->Errors.isEmpty(), qPrintable(script->Errors.join(u'\n')));
        QVERIFY(script->Finished());
    }

    // A LIST answer mixed with EXISTS, OK, FETCH and unknown responses, including one with a
    // literal; only LIST names are kept, in order, decoded from modified UTF-7 with "&-" becoming
    // "&".
    void listKeepsEveryNameInOrder()
    {
        auto script = std::make_shared<TConversation>();
        script->LoggedIn()
            .C("A2 LIST \"\" *")
            .S("* 4 EXISTS")
            .S("* LIST (\\HasNoChildren) \"/\" INBOX")
            .S("* XUNKNOWN {3}")
            .SRaw("a\r\n\r\n")
            .S("* LIST (\\Noselect \\HasChildren) \"/\" \"[Gmail]\"")
            .S("* OK [ALERT] Maintenance tonight")
            .S("* LIST () \"/\" {9}")
            .SRaw("Sent \"Box\r\n")
            .S("* 2 FETCH (FLAGS (\\Seen))")
            .S("* LIST () NIL \"&U9dP4Xux- &- Co\"")
            .S("* LIST () \"/\" \"Tom &- Jerry\"")
            .S("A2 OK List completed");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QStringList names;
        QVERIFY2(client->ListMailBoxes(names), qPrintable(client->LastError()));
        QCOMPARE(names, (QStringList{QStringLiteral("INBOX"), QStringLiteral("[Gmail]"),
                                     QStringLiteral("Sent \"Box"),
                                     QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1 & Co"),
                                     QStringLiteral("Tom & Jerry")}));
        QVERIFY(script->Errors.isEmpty());
    }

    // Names are encoded to modified UTF-7 and quoted; the second call shows quote and backslash
    // escaped and "&" written as "&-".
    void selectSendsModifiedUtf7()
    {
        auto script = std::make_shared<TConversation>();
        script->LoggedIn()
            .C("A2 SELECT \"&U9dP4Xux-\"")
            .S("* 3 EXISTS")
            .S("* OK [UIDVALIDITY 1] ok")
            .S("A2 OK [READ-WRITE] Select completed")
            .C("A3 SELECT \"a\\\"b\\\\c &- d\"")
            .S("A3 NO [NONEXISTENT] Mailbox doesn't exist");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        const QString label = QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1");
        QVERIFY(client->SelectMailBox(label));
        QCOMPARE(client->SelectedMailBox(), label);
        // A NO refusal fails the call as Refused, clears the selected mailbox and keeps the
        // session.
        QVERIFY(!client->SelectMailBox(QStringLiteral("a\"b\\c & d")));
        QCOMPARE(client->LastFailure(), TImapFailure::Refused);
        QCOMPARE(client->SelectedMailBox(), QString());
        QVERIFY(client->Connected());
        QVERIFY(script->Errors.isEmpty());
    }

    // Lengths count bytes before CRLF: the default session accepts 16384 and rejects 16385; a
    // limit set through SetMaxLineLength moves the boundary.
    void lineLimitFollowsTheSession_data()
    {
        QTest::addColumn<int>("maxLine");
        QTest::addColumn<int>("lineLength");
        QTest::addColumn<bool>("ok");
        QTest::newRow("default session, 16384") << ImapDefaultMaxLineLength << 16384 << true;
        QTest::newRow("default session, 16385") << ImapDefaultMaxLineLength << 16385 << false;
        QTest::newRow("list update session, 20000") << 32768 << 20000 << true;
        QTest::newRow("list update session, 32769") << 32768 << 32769 << false;
    }
    // A line over the limit fails the call and drops the session.
    void lineLimitFollowsTheSession()
    {
        QFETCH(int, maxLine);
        QFETCH(int, lineLength);
        QFETCH(bool, ok);
        const QByteArray prefix = "* LIST () \"/\" ";
        auto script = std::make_shared<TConversation>();
        // The prefix is 14 bytes, so for 16384 it is followed by 16370 'x' bytes.
        script->LoggedIn()
            .C("A2 LIST \"\" *")
            .S(prefix + QByteArray(lineLength - prefix.size(), 'x'))
            .S("A2 OK done");
        auto client = ClientFor(script);
        client->SetMaxLineLength(maxLine);
        QVERIFY(client->Connect());
        QStringList names;
        QCOMPARE(client->ListMailBoxes(names), ok);
        QCOMPARE(client->Connected(), ok);
        if (!ok)
            QCOMPARE(client->LastParseError(), TImapParseError::LineTooLong);
    }

    // The big line is 8 + 30000 × 8 = 240,008 bytes, yet SEARCH lines are read whole; both SEARCH
    // responses are appended in order and EXISTS is ignored.
    void uidSearchReadsLongAnswers()
    {
        // 30,000 UIDs of seven digits: far above the 16,384 of the line limit.
        QByteArray answer = "* SEARCH";
        QList<qint64> expected;
        for (int i = 0; i < 30000; ++i) {
            expected << 1000000 + i;
            answer += ' ' + QByteArray::number(1000000 + i);
        }
        auto script = std::make_shared<TConversation>();
        script->LoggedIn()
            .C("A2 UID SEARCH UID 12,15,101:* ALL")
            .S("* 1 EXISTS")
            .S(answer)
            .S("* SEARCH 7")
            .S("A2 OK Search completed");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QList<qint64> uids;
        QVERIFY2(client->UidSearch(QStringLiteral("UID 12,15,101:* ALL"), uids),
                 qPrintable(client->LastError()));
        expected << 7;
        QCOMPARE(uids, expected);
    }

    // The message body contains "{3}" to show text inside a literal is not parsed; m is 12 + 2 +
    // 10 = 24 bytes, so lit is "{24}\r\n".
    void fetch_data()
    {
        QTest::addColumn<QList<QByteArray>>("answer"); // raw server bytes after the command
        QTest::addColumn<bool>("ok");
        QTest::addColumn<TImapFailure>("failure");
        QTest::addColumn<QByteArray>("message");
        const QByteArray m = "Subject: x\r\n\r\nline {3}\r\n";
        const QByteArray lit = "{" + QByteArray::number(m.size()) + "}\r\n";
        QTest::newRow("uid first") << QList<QByteArray>{"* 1 FETCH (UID 5 RFC822 " + lit + m + ")\r\n",
                                                        "A2 OK done\r\n"}
                                   << true << TImapFailure::None << m;
        // The UID comes after the literal, so the client must keep the message until it knows the
        // UID is 5.
        QTest::newRow("uid last, flags and noise")
            << QList<QByteArray>{"* 9 EXISTS\r\n",
                                 "* 1 FETCH (RFC822 " + lit + m + " UID 5 FLAGS (\\Seen))\r\n",
                                 "* 3 FETCH (FLAGS (\\Deleted))\r\n", "A2 OK done\r\n"}
            << true << TImapFailure::None << m;
        QTest::newRow("quoted message")
            << QList<QByteArray>{"* 1 FETCH (UID 5 RFC822 \"short\")\r\n", "A2 OK done\r\n"} << true
            << TImapFailure::None << QByteArray("short");
        // A FETCH for UID 6 is skipped; only UID 5's body counts.
        QTest::newRow("another message ignored")
            << QList<QByteArray>{"* 2 FETCH (UID 6 RFC822 \"other\")\r\n",
                                 "* 1 FETCH (UID 5 RFC822 \"mine\")\r\n", "A2 OK done\r\n"}
            << true << TImapFailure::None << QByteArray("mine");
        // A tagged OK without a matching FETCH is NoMessage, not success.
        QTest::newRow("no message") << QList<QByteArray>{"A2 OK done\r\n"} << false << TImapFailure::NoMessage
                                    << QByteArray();
        QTest::newRow("nil message") << QList<QByteArray>{"* 1 FETCH (UID 5 RFC822 NIL)\r\n",
                                                          "A2 OK done\r\n"}
                                     << false << TImapFailure::NoMessage << QByteArray();
        // A NO is Refused and the session stays open.
        QTest::newRow("refused") << QList<QByteArray>{"A2 NO Message expunged\r\n"} << false
                                 << TImapFailure::Refused << QByteArray();
    }
    void fetch()
    {
        QFETCH(QList<QByteArray>, answer);
        QFETCH(bool, ok);
        QFETCH(TImapFailure, failure);
        auto script = std::make_shared<TConversation>();
        script->LoggedIn().C("A2 UID FETCH 5 (RFC822)");
        for (const QByteArray &a : answer)
            script->SRaw(a);
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QByteArray message;
        QCOMPARE(client->UidFetchRfc822(5, message), ok);
        QCOMPARE(client->LastFailure(), failure);
        QVERIFY(client->Connected());
        if (ok)
            QTEST(message, "message");
        QVERIFY(script->Errors.isEmpty());
    }

    // A read-only QBuffer cannot take the body, yet the client must still read the five-byte
    // literal and the tagged OK so that A3 SELECT succeeds afterwards.
    void fetchIntoUnwritableSinkKeepsSession()
    {
        auto script = std::make_shared<TConversation>();
        script->LoggedIn()
            .C("A2 UID FETCH 5 (RFC822)")
            .S("* 1 FETCH (UID 5 RFC822 {5}")
            .SRaw("hello)\r\n")
            .S("A2 OK done")
            .C("A3 SELECT \"INBOX\"")
            .S("A3 OK done");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QBuffer readOnly;
        readOnly.open(QIODevice::ReadOnly);
        QVERIFY(!client->UidFetchRfc822(5, readOnly));
        QCOMPARE(client->LastFailure(), TImapFailure::LocalFile);
        QVERIFY(client->SelectMailBox(QStringLiteral("INBOX")));
        QVERIFY(script->Finished());
    }

    // Exchange lines alternate client, server, client, starting with the APPEND command.
    void append_data()
    {
        QTest::addColumn<QByteArray>("capabilities");
        QTest::addColumn<QString>("dateTime");
        QTest::addColumn<QList<QByteArray>>("exchange"); // client, server, client, ...
        QTest::addColumn<bool>("ok");
        QTest::addColumn<TImapFailure>("failure");
        const QByteArray n = QByteArray::number(Message.size());
        // With a date the client sends an empty flag list "()" and the quoted date before the
        // literal.
        QTest::newRow("synchronizing literal with date")
            << QByteArray("IMAP4rev1") << "05-Mar-2024 09:30:00 +0900"
            << QList<QByteArray>{"A2 APPEND \"&U9dP4Xux-\" () \"05-Mar-2024 09:30:00 +0900\" {" + n + "}\r\n",
                                 "+ Ready for literal data\r\n", Message + "\r\n",
                                 "A2 OK [APPENDUID 1 7] Append completed.\r\n"}
            << true << TImapFailure::None;
        // Without a date neither the flag list nor a date is sent.
        QTest::newRow("no date: no flag list either")
            << QByteArray("IMAP4rev1") << ""
            << QList<QByteArray>{"A2 APPEND \"&U9dP4Xux-\" {" + n + "}\r\n", "+ go\r\n", Message + "\r\n",
                                 "A2 OK done\r\n"}
            << true << TImapFailure::None;
        // With LITERAL+ the message goes in the same write as the command.
        QTest::newRow("LITERAL+")
            << QByteArray("IMAP4rev1 LITERAL+") << "05-Mar-2024 09:30:00 +0900"
            << QList<QByteArray>{"A2 APPEND \"&U9dP4Xux-\" () \"05-Mar-2024 09:30:00 +0900\" {" + n +
                                     "+}\r\n" + Message + "\r\n",
                                 "A2 OK done\r\n"}
            << true << TImapFailure::None;
        // A NO instead of a continuation: the message is never written, the call is Refused and
        // the session stays.
        QTest::newRow("literal refused")
            << QByteArray("IMAP4rev1") << ""
            << QList<QByteArray>{"A2 APPEND \"&U9dP4Xux-\" {" + n + "}\r\n", "A2 NO [TOOBIG] Too big\r\n"}
            << false << TImapFailure::Refused;
        QTest::newRow("refused after the message")
            << QByteArray("IMAP4rev1 LITERAL+") << ""
            << QList<QByteArray>{"A2 APPEND \"&U9dP4Xux-\" {" + n + "+}\r\n" + Message + "\r\n",
                                 "A2 NO [TRYCREATE] No such mailbox\r\n"}
            << false << TImapFailure::Refused;
        // A quote in the date would end the quoted string, so the client must refuse with
        // InvalidArgument before writing anything.
        QTest::newRow("date-time that would break the quoting")
            << QByteArray("IMAP4rev1") << "05-Mar-2024\" (\\Seen) \"x" << QList<QByteArray>{} << false
            << TImapFailure::InvalidArgument;
    }
    void append()
    {
        QFETCH(QByteArray, capabilities);
        QFETCH(QString, dateTime);
        QFETCH(QList<QByteArray>, exchange);
        QFETCH(bool, ok);
        QFETCH(TImapFailure, failure);
        auto script = std::make_shared<TConversation>();
        script->LoggedIn(capabilities);
        for (int i = 0; i < exchange.size(); ++i) {
            if (i % 2 == 0)
                script->CRaw(exchange[i]);
            else
                script->SRaw(exchange[i]);
        }
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QCOMPARE(client->Append(QString::fromUtf8("\xe5\x8f\x97\xe4\xbf\xa1\xe7\xae\xb1"), Message, dateTime),
                 ok);
        QCOMPARE(client->LastFailure(), failure);
        QVERIFY(client->Connected());
        QVERIFY2(script->Errors.isEmpty(), qPrintable(script->Errors.join(u'\n')));
        QVERIFY(script->Finished());
    }

    // Each bad argument is refused before any byte is written: a CRLF inside search criteria, UID
    // 0 and UID 2147483648, one above the signed 32-bit maximum.
    void unsafeArgumentsAreNotSent()
    {
        auto script = std::make_shared<TConversation>();
        script->LoggedIn();
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        const QByteArray before = script->Written;
        QList<qint64> uids;
        QVERIFY(!client->UidSearch(QStringLiteral("UID 1:*\r\nA9 DELETE INBOX"), uids));
        QCOMPARE(client->LastFailure(), TImapFailure::InvalidArgument);
        QByteArray message;
        QVERIFY(!client->UidFetchRfc822(0, message));
        QVERIFY(!client->UidFetchRfc822(2147483648LL, message));
        QCOMPARE(client->LastFailure(), TImapFailure::InvalidArgument);
        QCOMPARE(script->Written, before);
        QVERIFY(client->Connected());
    }

    // Without Connect, operations fail as NotConnected and write nothing; an empty host makes
    // Connect itself fail.
    void operationsNeedASession()
    {
        auto script = std::make_shared<TConversation>();
        auto client = ClientFor(script);
        QStringList names;
        QVERIFY(!client->ListMailBoxes(names));
        QCOMPARE(client->LastFailure(), TImapFailure::NotConnected);
        QVERIFY(!client->SelectMailBox(QStringLiteral("INBOX")));
        QCOMPARE(client->LastFailure(), TImapFailure::NotConnected);
        QVERIFY(script->Written.isEmpty());
        client->SetHost(QString());
        QVERIFY(!client->Connect());
        QCOMPARE(client->LastFailure(), TImapFailure::Connect);
    }

    // Disconnect(true) sends LOGOUT and reads the BYE and tagged OK; Finished shows both were
    // consumed.
    void logoutExpectsBye()
    {
        auto script = std::make_shared<TConversation>();
        script->LoggedIn().C("A2 LOGOUT").S("* BYE Logging out").S("A2 OK Logout completed.");
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        client->Disconnect(true);
        QVERIFY(!client->Connected());
        QVERIFY(script->Finished());
        QVERIFY(script->Errors.isEmpty());
    }

    // Whatever the server sends, the operation fails cleanly and the session
    // counts as disconnected.
    void badServerInput_data()
    {
        // The single server reply after the operation's command; silent keeps the line open once
        // it is used up.
        QTest::addColumn<TOperation>("op");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<TImapFailure>("failure");
        QTest::addColumn<bool>("silent");
        // Adds one row; Silent sets SilentAtEnd so the end of the script reads as Timeout.
        const auto row = [](const char *Name, TOperation Op, const QByteArray &Answer, TImapFailure Failure,
                            bool Silent = false) {
            QTest::newRow(Name) << Op << Answer << Failure << Silent;
        };
        using F = TImapFailure;
        row("malformed LIST", opList, "* LIST (\\Noselect \"/\" INBOX\r\n", F::Protocol);
        row("LIST name not modified UTF-7", opList, "* LIST () \"/\" \"&Jjo\"\r\n", F::Protocol);
        row("LIST name with 8-bit bytes", opList, "* LIST () \"/\" \"Caf\xc3\xa9\"\r\n", F::Protocol);
        // A negative literal size is rejected even though enough bytes follow.
        row("negative literal size", opList, "* LIST () \"/\" {-5}\r\nabcde\r\nA2 OK done\r\n", F::Protocol);
        row("absurd literal size", opList, "* LIST () \"/\" {99999999999999999999999}\r\n", F::Protocol);
        // This two-million-byte literal is above what the client accepts in memory for a LIST
        // name.
        row("literal above the in-memory ceiling", opList, "* LIST () \"/\" {2000000}\r\n", F::Protocol);
        // Only "abc" arrives before the script ends, so reading the literal meets a closed
        // connection.
        row("literal longer than what follows", opList, "* LIST () \"/\" {50}\r\nabc", F::Closed);
        row("truncated response", opList, "* LIST () \"/\" IN", F::Closed);
        // 20000 bytes are above the default 16384-byte line limit.
        row("over-long line", opList, "* OK " + QByteArray(20000, 'x') + "\r\n", F::Protocol);
        row("over-long LIST line", opList, "* LIST () \"/\" " + QByteArray(17000, 'x') + "\r\n", F::Protocol);
        row("unexpected continuation", opList, "+ go ahead\r\n", F::Protocol);
        row("unknown tag", opList, "B7 OK done\r\n", F::Protocol);
        row("unknown completion", opList, "A2 MAYBE done\r\n", F::Protocol);
        row("bare asterisk", opList, "*\r\n", F::Protocol);
        row("control bytes", opList, "\x01\x02\r\n", F::Protocol);
        row("BYE in the middle", opList, "* LIST () \"/\" INBOX\r\n* BYE Server shutting down\r\n",
            F::Closed);
        // The server sends one LIST line and then nothing, so the client waits in vain and reports
        // Timeout.
        row("server stops answering", opList, "* LIST () \"/\" INBOX\r\n", F::Timeout, true);
        // No reply at all: the connection closes right after the command.
        row("connection closed", opSelect, "", F::Closed);
        row("malformed capability code", opSelect, "* OK [CAPABILITY IMAP4rev1 (x] hi\r\n", F::Protocol);
        row("non-numeric UID", opSearch, "* SEARCH 1 2 x3\r\n", F::Protocol);
        // 2147483648 is one above the signed 32-bit maximum.
        row("UID beyond signed 32 bits", opSearch, "* SEARCH 2147483648\r\n", F::Protocol);
        row("UID zero", opSearch, "* SEARCH 0\r\n", F::Protocol);
        // 8,400,000 copies of the 8-byte " 1234567" make 67,200,000 bytes, above 64 MiB
        // (67,108,864).
        row("SEARCH line above 64 MiB", opSearch,
            "* SEARCH" + QByteArray(" 1234567").repeated(8400000) + "\r\n", F::Protocol);
        row("closed mid-literal", opFetch, "* 1 FETCH (UID 5 RFC822 {100}\r\nabc", F::Closed);
        // The literal is read before "UID 6" shows it belongs to another message.
        row("streamed message of another UID", opFetch,
            "* 1 FETCH (RFC822 {3}\r\nabc UID 6)\r\nA2 OK done\r\n", F::Protocol);
        row("message sent twice", opFetch,
            "* 1 FETCH (UID 5 RFC822 \"a\")\r\n* 1 FETCH (UID 5 RFC822 \"b\")\r\nA2 OK done\r\n",
            F::Protocol);
        // A size far above the ceiling is refused before any body byte is read.
        row("message size beyond the ceiling", opFetch, "* 1 FETCH (UID 5 RFC822 {999999999999}\r\n",
            F::Protocol);
        row("non-numeric FETCH UID", opFetch, "* 1 FETCH (UID 5x RFC822 \"a\")\r\nA2 OK done\r\n",
            F::Protocol);
        // LoggedIn advertises LITERAL+, so the message was already sent when the BYE arrives.
        row("BYE during APPEND", opAppend, "* BYE Too big for me\r\n", F::Closed);
    }
    // After any bad reply the operation fails with a non-empty error, the session counts as
    // disconnected and a later LIST fails as NotConnected without writing.
    void badServerInput()
    {
        QFETCH(TOperation, op);
        QFETCH(QByteArray, answer);
        QFETCH(TImapFailure, failure);
        QFETCH(bool, silent);
        auto script = std::make_shared<TConversation>();
        script->LoggedIn().CRaw(CommandOf(op)).SRaw(answer);
        script->SilentAtEnd = silent;
        auto client = ClientFor(script);
        QVERIFY(client->Connect());
        QVERIFY(!Run(*client, op));
        QCOMPARE(client->LastFailure(), failure);
        QVERIFY(!client->LastError().isEmpty());
        QVERIFY(!client->Connected());
        // A later operation fails at once, without writing anything.
        const QByteArray written = script->Written;
        QVERIFY(!Run(*client, opList));
        QCOMPARE(client->LastFailure(), TImapFailure::NotConnected);
        QCOMPARE(script->Written, written);
        QVERIFY2(script->Errors.isEmpty(), qPrintable(script->Errors.join(u'\n')));
    }
};

QTEST_GUILESS_MAIN(TestImapClient)
#include "tst_imapclient.moc"
