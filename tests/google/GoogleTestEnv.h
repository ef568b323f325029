#pragma once

// Shared set-up of the Google tests: a temporary program folder, the test CA
// trusted, the Google configuration pointed at a local HTTPS server, and a
// short read time-out.

#include "google/HttpsRequest.h"
#include "support/ClosedPort.h"
#include "support/HttpsTestServer.h"
#include "support/TestCa.h"

#include <QByteArray>
#include <QTemporaryDir>
#include <QUrlQuery>

inline constexpr int TestReadTimeoutMs = 1000;
inline constexpr const char *TestClientId = "123456789012-test.apps.example";
inline constexpr const char *TestClientSecret = "test-secret";

inline void UseLocalGoogle(const QString &BaseUrl, const QString &Home)
{
    TTestCa::Instance().TrustForThisProcess();
    qputenv("TIDEWELL_HOME", Home.toUtf8());
    qputenv("TIDEWELL_GOOGLE_CLIENT_ID", TestClientId);
    qputenv("TIDEWELL_GOOGLE_CLIENT_SECRET", TestClientSecret);
    qputenv("TIDEWELL_GOOGLE_GMAIL_SCOPE", "https://mail.google.com/");
    qputenv("TIDEWELL_GOOGLE_CONTACTS_SCOPE", "https://www.googleapis.com/auth/contacts.readonly");
    qputenv("TIDEWELL_GOOGLE_AUTH_HOST", BaseUrl.toUtf8());
    qputenv("TIDEWELL_GOOGLE_TOKEN_HOST", BaseUrl.toUtf8());
    qputenv("TIDEWELL_GOOGLE_PEOPLE_HOST", BaseUrl.toUtf8());
    SetHttpsReadTimeoutMs(TestReadTimeoutMs);
}

// The form fields of a request body in order, decoded.
inline QList<QPair<QString, QString>> FormFields(const QByteArray &Body)
{
    QList<QPair<QString, QString>> fields;
    for (const QByteArray &pair : Body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        fields.append({QString::fromUtf8(QByteArray::fromPercentEncoding(pair.left(eq))),
                       QString::fromUtf8(QByteArray::fromPercentEncoding(pair.mid(eq + 1)))});
    }
    return fields;
}

inline TTestHttpResponse Reply(int Status, const QByteArray &Body,
                               const QByteArray &ContentType = "application/json; charset=utf-8")
{
    TTestHttpResponse r;
    r.Status = Status;
    r.Body = Body;
    r.ContentType = ContentType;
    return r;
}

// Spoils Answer as Kind says: "slow" answers after the read time-out, "stall"
// stops mid-body past it, "close" closes without an answer; other kinds leave
// it as it is.
inline void SpoilReply(TTestHttpResponse &Answer, const QString &Kind)
{
    if (Kind == QLatin1String("slow"))
        Answer.DelayMs = TestReadTimeoutMs * 4;
    if (Kind == QLatin1String("stall"))
        Answer.StallMidBodyMs = TestReadTimeoutMs * 4;
    if (Kind == QLatin1String("close"))
        Answer.CloseWithoutAnswer = true;
}
