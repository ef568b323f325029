/*
 * Builds the XOAUTH2 initial response from Username and the access token, and records the members
 * of the server's JSON error reply. StartAuthenticate clears the previous error members, so values
 * read later belong to the current login; ContinueAuthenticate fills them from the continuation
 * and always answers with an empty response.
 */
#include "google/SASLXOAuth2.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// The text of a member: a string as it is, anything else as its JSON text.
bool MemberText(const QJsonObject &O, const QString &Name, QString &Out)
{
    // A missing member returns false and leaves Out unchanged; a number uses up to 17 significant
    // digits, so 400 becomes "400".
    const auto it = O.constFind(Name);
    if (it == O.constEnd())
        return false;
    const QJsonValue v = it.value();
    if (v.isString())
        Out = v.toString();
    else if (v.isDouble())
        Out = QString::number(v.toDouble(), 'g', 17);
    else if (v.isBool())
        Out = v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    else if (v.isNull())
        Out = QStringLiteral("null");
    else if (v.isObject())
        Out = QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    else
        Out = QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return true;
}

} // namespace

TSASLXOAuth2::TSASLXOAuth2() = default;
TSASLXOAuth2::~TSASLXOAuth2() = default;

bool TSASLXOAuth2::TryStartAuthenticate(const QString &, const QString &, QByteArray &)
{
    return false;
}

QByteArray TSASLXOAuth2::StartAuthenticate(const QByteArray &, const QString &, const QString &)
{
    FStatusCode.clear();
    FErrorSchemes.clear();
    FErrorScope.clear();
    FErrorReplyValid = false;
    return "user=" + Username.toUtf8() + '\x01' + "auth=Bearer " + FOAuth.AccessToken.toUtf8() + "\x01\x01";
}

QByteArray TSASLXOAuth2::ContinueAuthenticate(const QByteArray &ALastResponse, const QString &,
                                              const QString &)
{
    // Whatever the server sent, the answer is empty: the server then ends the
    // exchange with NO and the login fails.
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(ALastResponse, &error);
    // A reply that is not a JSON object leaves the members cleared and ErrorReplyValid false.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return QByteArray();
    const QJsonObject o = doc.object();
    // && stops at the first missing member, so if "schemes" is absent, ErrorReplyValid is false
    // and "scope" stays cleared.
    FErrorReplyValid = MemberText(o, QStringLiteral("status"), FStatusCode) &&
                       MemberText(o, QStringLiteral("schemes"), FErrorSchemes) &&
                       MemberText(o, QStringLiteral("scope"), FErrorScope);
    return QByteArray();
}
