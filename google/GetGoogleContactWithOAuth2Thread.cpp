/*
 * Fetches one page of People API connections on a worker thread and turns each person's name and
 * mail addresses into pairs in a contact list. Execute stores the outcome of Download in
 * ThreadDone. Download builds the URL with RequestUrl, sends one blocking GET with the bearer
 * token and hands the body to AppendPeopleConnections, which passes the people one by one to
 * AppendPerson. Names and addresses go through JsonText and then UnescapeJsonString to become
 * plain text.
 */
#include "google/GetGoogleContactWithOAuth2Thread.h"

#include "common/CommonLib.h"
#include "google/GoogleConfig.h"
#include "google/HttpsRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace {

// Upper bound of pageSize. Both Download and RequestUrl clamp to it, so an AMaxCount of 2500 sends
// pageSize=1000.
constexpr int MaxPageSize = 1000;
// 1000 people with names, addresses and organizations fit easily.
constexpr qint64 MaxPeopleReplySize = 16 * 1024 * 1024;

// The JSON text of a value, as the reply carried it: a string in quotes with
// only its double quotes escaped, anything else in its compact JSON form.
QString JsonText(const QJsonValue &V)
{
    // Numbers are written with 17 significant digits, so 1.5 stays 1.5 and 42 stays 42. Null,
    // undefined and any other type give null.
    switch (V.type()) {
    case QJsonValue::String: {
        QString s = V.toString();
        // Only double quotes are escaped, and UnescapeJsonString turns each escaped quote back
        // into a plain one after the outer quotes are dropped.
        s.replace(QLatin1Char('"'), QLatin1String("\\\""));
        return QLatin1Char('"') + s + QLatin1Char('"');
    }
    case QJsonValue::Double:
        return QString::number(V.toDouble(), 'g', 17);
    case QJsonValue::Bool:
        return V.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(V.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(V.toArray()).toJson(QJsonDocument::Compact));
    default:
        return QStringLiteral("null");
    }
}

QString ValueText(const QJsonValue &V)
{
    return UnescapeJsonString(JsonText(V));
}

enum TFirstElement
{
    feNone,
    feFound,
    feBroken
};

// The member Name of the first element of the array Member of Person: feNone
// when the array is absent or empty, feBroken when it is not an array of
// objects or its first element lacks Name.
TFirstElement FirstElementMember(const QJsonObject &Person, const char *Member, const char *Name,
                                 QString &Out)
{
    const auto it = Person.constFind(QLatin1String(Member));
    if (it == Person.constEnd())
        return feNone;
    if (!it->isArray())
        return feBroken;
    const QJsonArray a = it->toArray();
    if (a.isEmpty())
        return feNone;
    if (!a.at(0).isObject())
        return feBroken;
    const QJsonObject first = a.at(0).toObject();
    const auto v = first.constFind(QLatin1String(Name));
    if (v == first.constEnd())
        return feBroken;
    Out = ValueText(*v);
    return feFound;
}

bool AppendPerson(const QJsonObject &Person, TKeyValueList &List)
{
    QString name;
    // The first names entry's displayName wins. Organizations are tried only when names is absent
    // or empty, not when it is malformed or its displayName is empty.
    TFirstElement found = FirstElementMember(Person, "names", "displayName", name);
    if (found == feNone)
        found = FirstElementMember(Person, "organizations", "name", name);
    if (found == feBroken)
        return false;
    // People without a name give no pair, whatever addresses they have.
    if (name.isEmpty())
        return true;
    // A person who has a name but no emailAddresses member is accepted and adds nothing.
    const auto addresses = Person.constFind(QLatin1String("emailAddresses"));
    if (addresses == Person.constEnd())
        return true;
    if (!addresses->isArray())
        return false;
    const QJsonArray list = addresses->toArray();
    // Each address adds its own pair with the same name, so three addresses give three pairs. An
    // element without value fails the whole reply.
    for (const QJsonValue &element : list) {
        if (!element.isObject())
            return false;
        const QJsonObject o = element.toObject();
        const auto value = o.constFind(QLatin1String("value"));
        if (value == o.constEnd())
            return false;
        const QString address = ValueText(*value);
        List.append(TKeyValueItem(address, name));
        // A quoted local part ("a..b"@carrier) is also known without quotes.
        if (address.startsWith(QLatin1Char('"'))) {
            QString bare = address;
            // Every double quote is removed, so "a..b"@carrier also gives a..b@carrier.
            bare.remove(QLatin1Char('"'));
            List.append(TKeyValueItem(bare, name));
        }
    }
    return true;
}

} // namespace

QString UnescapeJsonString(const QString &Text)
{
    QString s = Dequote(Text, true);
    s.replace(QLatin1String("\\\""), QLatin1String("\""));
    return s;
}

bool AppendPeopleConnections(const QString &Text, TKeyValueList &List)
{
    // An empty body counts as a failed reply, not as an empty contact list.
    if (Text.isEmpty())
        return false;
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(Text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    const QJsonObject root = doc.object();
    const auto connections = root.constFind(QLatin1String("connections"));
    // A reply without a connections array is refused even when it is valid JSON.
    if (connections == root.constEnd() || !connections->isArray())
        return false;
    const QJsonArray people = connections->toArray();
    for (const QJsonValue &person : people) {
        if (!person.isObject() || !AppendPerson(person.toObject(), List))
            return false;
    }
    return true;
}

TGetGoogleContactWithOAuth2Thread::TGetGoogleContactWithOAuth2Thread(const QString &AToken,
                                                                     TKeyValueList *AContactList,
                                                                     int AMaxCount)
    : FToken(AToken), FMaxCount(AMaxCount), FContactList(AContactList),
      FEndpoint(TGoogleConfig::Load().PeopleConnectionsEndpoint())
{
}

TGetGoogleContactWithOAuth2Thread::~TGetGoogleContactWithOAuth2Thread() = default;

QString TGetGoogleContactWithOAuth2Thread::RequestUrl() const
{
    QString url = FEndpoint + QLatin1String("?personFields=names,emailAddresses,organizations");
    // Without a positive count the URL carries only personFields.
    if (FMaxCount > 0)
        url += QLatin1String("&pageSize=") + QString::number(qMin(FMaxCount, MaxPageSize));
    return url;
}

void TGetGoogleContactWithOAuth2Thread::Execute()
{
    ThreadDone = Download();
}

bool TGetGoogleContactWithOAuth2Thread::Download()
{
    // Within this method, Terminated is checked only here, before the request is sent.
    if (FToken.isEmpty() || Terminated() || !FContactList)
        return false;
    if (FMaxCount > MaxPageSize)
        FMaxCount = MaxPageSize;

    THttpsRequest request;
    request.Method = "GET";
    request.Url = RequestUrl();
    request.Headers = {{"Authorization", "Bearer " + FToken.toUtf8()}};
    request.MaxBodySize = MaxPeopleReplySize;
    const THttpsReply reply = SendHttps(request);
    if (!reply.Success())
        return false;
    // The body is read as UTF-8. A parse failure after some people were added returns false, and
    // their pairs stay in the list.
    return AppendPeopleConnections(QString::fromUtf8(reply.Body), *FContactList);
}
