/*
 * Talks to Google's OAuth 2.0 token service for an installed application. It builds the
 * authorization URL with a PKCE challenge and a state value, and turns a code or a refresh token
 * into a token through Exchange. Exchange posts the fields form-encoded to the token endpoint and
 * sorts the reply into a TTokenExchangeResult. It then pulls the wanted member out of the reply
 * with TTansyCsvSplitter and accepts it only when IsTokenText does.
 */
#include "google/GoogleOAuth2.h"

#include "google/GoogleConfig.h"
#include "google/HttpsRequest.h"
#include "google/Pkce.h"
#include "google/TansyCsvSplitter.h"

#include <QUrl>

namespace {

// A token reply is a small JSON object; anything larger is not one.
constexpr qint64 MaxTokenReplySize = 1024 * 1024;

// Tokens travel in HTTP headers and in the XOAUTH2 initial response, so a
// value with blanks, control characters or non-ASCII is not a token.
bool IsTokenText(const QString &S)
{
    if (S.isEmpty())
        return false;
    // Code units up to 0x20 (controls and the blank) and from 0x7F on (DEL and everything beyond
    // ASCII) disqualify the text.
    for (const QChar c : S)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return false;
    return true;
}

QByteArray FormBody(const QList<QPair<QString, QString>> &Fields)
{
    QByteArray body;
    for (const auto &f : Fields) {
        // Empty values are left out, so with an empty client secret a refresh body holds only
        // client_id, grant_type and refresh_token.
        if (f.second.isEmpty())
            continue;
        if (!body.isEmpty())
            body += '&';
        body += QUrl::toPercentEncoding(f.first) + '=' + QUrl::toPercentEncoding(f.second);
    }
    return body;
}

} // namespace

// Each instance draws its own code verifier, so the code obtained from this instance's GetCodeUrl
// must be exchanged by GetRefToken on the same instance.
TGoogleOAuth2::TGoogleOAuth2(const QString &AClientId, const QString &AClientSecret, const QString &AScope,
                             const QString &ARedirectUri, const QString &AState)
    : FClientId(AClientId), FClientSecret(AClientSecret), FScope(AScope), FRedirectUri(ARedirectUri),
      FState(AState.isEmpty() ? NewRandomToken() : AState), FCodeVerifier(NewRandomToken())
{
    // The endpoints are fixed at construction, so a configuration change affects only instances
    // built afterwards.
    const TGoogleConfig config = TGoogleConfig::Load();
    FAuthorizationEndpoint = config.AuthorizationEndpoint();
    FTokenEndpoint = config.TokenEndpoint();
}

TGoogleOAuth2::~TGoogleOAuth2() = default;

QString TGoogleOAuth2::GetCodeUrl() const
{
    QString url = FAuthorizationEndpoint +
                  QLatin1String("?client_id=<client_id>&scope=<scope>&redirect_uri=") + FRedirectUri +
                  QLatin1String("&response_type=code");
    url.replace(QLatin1String("<client_id>"), FClientId, Qt::CaseSensitive);
    url.replace(QLatin1String("<scope>"), FScope, Qt::CaseSensitive);
    url += QLatin1String("&code_challenge=") + PkceChallenge(FCodeVerifier) +
           QLatin1String("&code_challenge_method=") + QLatin1String(PkceMethod) + QLatin1String("&state=") +
           FState;
    return url;
}

bool TGoogleOAuth2::GetRefToken(const QString &ACode, QString &varRefToken) const
{
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("client_id"), FClientId},
        {QStringLiteral("client_secret"), FClientSecret},
        {QStringLiteral("code"), ACode},
        {QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
        {QStringLiteral("redirect_uri"), FRedirectUri},
        {QStringLiteral("code_verifier"), FCodeVerifier},
    };
    return Exchange(fields, QStringLiteral("refresh_token"), varRefToken) == teToken;
}

bool TGoogleOAuth2::RefToken2Token(const QString &RefToken, QString &varToken) const
{
    return RefreshAccessToken(RefToken, varToken) == teToken;
}

TTokenExchangeResult TGoogleOAuth2::RefreshAccessToken(const QString &RefToken, QString &varToken) const
{
    const QList<QPair<QString, QString>> fields = {
        {QStringLiteral("client_id"), FClientId},
        {QStringLiteral("client_secret"), FClientSecret},
        {QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
        {QStringLiteral("refresh_token"), RefToken},
    };
    return Exchange(fields, QStringLiteral("access_token"), varToken);
}

TTokenExchangeResult TGoogleOAuth2::Exchange(const QList<QPair<QString, QString>> &Fields,
                                             const QString &Member, QString &varValue) const
{
    THttpsRequest request;
    request.Method = "POST";
    request.Url = FTokenEndpoint;
    request.Headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    request.Body = FormBody(Fields);
    request.MaxBodySize = MaxTokenReplySize;
    const THttpsReply reply = SendHttps(request);

    // The order of these checks matters: no reply or status 503 gives teNoAnswer, while 400 or a
    // redirect gives teRefused. AccessTokenFor uses this split to decide whether to delete the
    // stored refresh token.
    if (!reply.Answered || reply.Status >= 500)
        return teNoAnswer;
    if (!reply.Success())
        return teRefused;
    const QString text = reply.Text();
    if (text.isEmpty())
        return teRefused;
    QString value;
    try {
        const TTansyCsvSplitter splitter(text, QStringLiteral("<default%d>"));
        value = splitter.GetData(Member, QString());
    } catch (...) {
        // A reply the splitter refuses is a reply without a token.
        return teRefused;
    }
    // Only a readable reply whose member is missing or not token text empties varValue; the
    // earlier returns leave it as the caller passed it.
    if (!IsTokenText(value)) {
        varValue.clear();
        return teRefused;
    }
    varValue = value;
    return teToken;
}
