/*
 * Keeps one service's tokens behind a mutex, builds the address the user signs in at and reads the
 * token endpoint's answers. AuthorizationRequestURI stores the PKCE verifier whose challenge goes
 * into the address, so the exchange of the resulting code has to send that same verifier.
 * ApplyTokenAnswer then fills in the tokens, and AuthorizationHeader turns the access token into a
 * header value for requests. Apart from that, one process-wide function that asks the user for a
 * code sits behind a lock of its own.
 */
#include "uOAuth2.Authenticator.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUrl>

#include <cmath>
#include <utility>

namespace {

// Guards InstalledRequester; callers take it before they touch that reference.
std::mutex& RequesterLock()
{
    static std::mutex lock;
    return lock;
}

TAuthCodeRequester& InstalledRequester()
{
    static TAuthCodeRequester requester;
    return requester;
}

QString Encoded(const QString& Value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(Value));
}

// No service hands out access tokens for years: a longer lifetime is a
// malformed answer, and a number that large would not even fit the clock.
constexpr qint64 MaxTokenLifetimeSeconds = 10LL * 366 * 24 * 3600;

// "expires_in" as a whole number of seconds (a number or a decimal text);
// -1 (expired) for anything else, negative or out of range.
qint64 TokenLifetimeSeconds(const QJsonValue& AValue)
{
    if (AValue.isDouble()) {
        const double number = AValue.toDouble();
        // Compared as a double before any conversion: casting one out of
        // range is undefined.
        if (!(number >= 0 && number <= static_cast<double>(MaxTokenLifetimeSeconds)) || number != std::floor(number))
            return -1;
        // 3600 gives 3600, while 3599.5, -5 and a NaN have already answered -1: the range test
        // above is negated so that a NaN fails it too.
        return static_cast<qint64>(number);
    }
    if (AValue.isString()) {
        bool ok = false;
        // " 3600 " gives 3600; "3600.0" and an empty text fail the conversion and answer -1.
        const qint64 seconds = AValue.toString().trimmed().toLongLong(&ok);
        return ok && seconds >= 0 && seconds <= MaxTokenLifetimeSeconds ? seconds : -1;
    }
    return -1;
}

} // namespace

TOAuth2Authenticator::TOAuth2Authenticator(TOAuth2Endpoints AEndpoints, TClock AClock)
    : FEndpoints(std::move(AEndpoints)), FClock(std::move(AClock))
{
    if (!FClock)
        FClock = [] { return QDateTime::currentDateTimeUtc(); };
}

QByteArray TOAuth2Authenticator::AuthorizationHeader() const
{
    // One guard covers the test and the read, so a token cleared by another thread in between
    // can't yield a bare "Bearer ".
    std::lock_guard guard(FLock);
    return FAccessToken.isEmpty() ? QByteArray() : "Bearer " + FAccessToken.toUtf8();
}

// The field is copied before the guard is released. Two getter calls take the lock twice, so a
// token and an expiry read one after the other may belong to different answers.
#define KORVANE_LOCKED_GETTER(Type, Name, Field) \
    Type TOAuth2Authenticator::Name() const      \
    {                                            \
        std::lock_guard guard(FLock);            \
        return Field;                            \
    }
// Writes the named field alone: SetAccessToken leaves the expiry and FNoLifetime as they were.
#define KORVANE_LOCKED_SETTER(Type, Name, Field) \
    void TOAuth2Authenticator::Name(const Type& AValue) \
    {                                            \
        std::lock_guard guard(FLock);            \
        Field = AValue;                          \
    }
KORVANE_LOCKED_GETTER(TOAuth2Endpoints, Endpoints, FEndpoints)
KORVANE_LOCKED_SETTER(QString, SetRedirectionEndpoint, FEndpoints.RedirectionEndpoint)
KORVANE_LOCKED_GETTER(QString, AccessToken, FAccessToken)
KORVANE_LOCKED_SETTER(QString, SetAccessToken, FAccessToken)
KORVANE_LOCKED_GETTER(QDateTime, AccessTokenExpiry, FAccessTokenExpiry)
KORVANE_LOCKED_GETTER(bool, AccessTokenHasNoLifetime, FNoLifetime)
KORVANE_LOCKED_GETTER(QString, RefreshToken, FRefreshToken)
KORVANE_LOCKED_SETTER(QString, SetRefreshToken, FRefreshToken)
KORVANE_LOCKED_GETTER(QString, AuthCode, FAuthCode)
KORVANE_LOCKED_SETTER(QString, SetAuthCode, FAuthCode)
KORVANE_LOCKED_GETTER(QString, TokenType, FTokenType)
KORVANE_LOCKED_GETTER(QString, CodeVerifier, FCodeVerifier)
#undef KORVANE_LOCKED_GETTER
#undef KORVANE_LOCKED_SETTER

void TOAuth2Authenticator::SetAccessTokenExpiry(const QDateTime& AValue)
{
    std::lock_guard guard(FLock);
    FAccessTokenExpiry = AValue;
    // Without this, an invalid expiry would still read as "no lifetime given" instead of expired.
    FNoLifetime = false;
}

QDateTime TOAuth2Authenticator::Now() const
{
    return FClock().toUTC();
}

QString TOAuth2Authenticator::AuthorizationRequestURI()
{
    std::lock_guard guard(FLock);
    // Replaces the verifier of an earlier address: a code obtained through that one no longer
    // matches what CodeVerifier answers.
    FCodeVerifier = NewPKCEVerifier();
    QString uri = FEndpoints.AuthorizationEndpoint + QStringLiteral("?response_type=") + Encoded(FEndpoints.ResponseType);
    const std::pair<const char*, const QString*> optional[] = {
        {"&client_id=", &FEndpoints.ClientID},
        {"&redirect_uri=", &FEndpoints.RedirectionEndpoint},
        {"&scope=", &FEndpoints.Scope},
        {"&state=", &FEndpoints.LocalState},
    };
    for (const auto& [name, value] : optional)
        if (!value->isEmpty())
            uri += QLatin1String(name) + Encoded(*value);
    // The challenge needs no encoding, as base64url without padding consists of unreserved
    // characters.
    uri += QStringLiteral("&code_challenge=") + PKCEChallenge(FCodeVerifier) + QStringLiteral("&code_challenge_method=S256");
    return uri;
}

void TOAuth2Authenticator::ApplyTokenAnswer(const TRESTResponse& AResponse)
{
    const QJsonValue json = AResponse.JSONValue();
    if (!json.isObject())
        return;
    const QJsonObject answer = json.toObject();
    // Taken before the lock, so a clock passed in by the caller doesn't run under FLock.
    const QDateTime now = Now();
    std::lock_guard guard(FLock);
    if (answer.contains(QLatin1String("access_token"))) {
        FAccessToken = AResponse.GetSimpleValue(QStringLiteral("access_token"));
        // The lifetime of the token it replaces is none of this one's.
        FNoLifetime = !answer.contains(QLatin1String("expires_in"));
        if (FNoLifetime)
            FAccessTokenExpiry = QDateTime();
    }
    // An answer without a refresh token, common after a refresh, keeps the one already held.
    if (answer.contains(QLatin1String("refresh_token")))
        FRefreshToken = AResponse.GetSimpleValue(QStringLiteral("refresh_token"));
    if (answer.contains(QLatin1String("token_type")))
        FTokenType = AResponse.GetSimpleValue(QStringLiteral("token_type"));
    if (answer.contains(QLatin1String("expires_in"))) {
        const qint64 seconds = TokenLifetimeSeconds(answer.value(QLatin1String("expires_in")));
        // 3600 applied at 12:00:00 gives 13:00:00. A malformed lifetime gives an invalid expiry
        // while FNoLifetime stays false for a new token, so that token counts as expired.
        FAccessTokenExpiry = seconds < 0 ? QDateTime() : now.addSecs(seconds);
    }
}

void TOAuth2Authenticator::ClearTokens()
{
    std::lock_guard guard(FLock);
    // The endpoints stay, so a new sign-in can start from the same object.
    FAccessToken.clear();
    FAccessTokenExpiry = QDateTime();
    FNoLifetime = false;
    FRefreshToken.clear();
    FAuthCode.clear();
    FCodeVerifier.clear();
}

QString NewPKCEVerifier()
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
    QString verifier;
    // The alphabet has 66 characters; sizeof also counts the closing NUL, hence the minus one and
    // indexes 0 to 65.
    for (int i = 0; i < 64; ++i)
        verifier += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    return verifier;
}

QString PKCEChallenge(const QString& AVerifier)
{
    // The 32 bytes of the digest become 43 characters once the padding is dropped.
    const QByteArray digest = QCryptographicHash::hash(AVerifier.toLatin1(), QCryptographicHash::Sha256);
    return QString::fromLatin1(digest.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

TAuthCodeRequester SetAuthCodeRequester(TAuthCodeRequester ARequester)
{
    std::lock_guard guard(RequesterLock());
    // The former requester goes back to the caller, who can install it again later.
    return std::exchange(InstalledRequester(), std::move(ARequester));
}

bool HasAuthCodeRequester()
{
    std::lock_guard guard(RequesterLock());
    return static_cast<bool>(InstalledRequester());
}

QString RequestAuthCode(const QString& Url, const QString& ServiceName, const TAuthCodeExchange& AExchange)
{
    TAuthCodeRequester requester;
    {
        // Copied under the lock but called outside it: the call lasts as long as the user takes,
        // and a requester that used the functions above would otherwise deadlock.
        std::lock_guard guard(RequesterLock());
        requester = InstalledRequester();
    }
    return requester ? requester(Url, ServiceName, AExchange) : QString();
}

QString AuthorizationAddressForBrowser(const QString& Url)
{
    QString url = Url;
    if (url.contains(QLatin1String("access_type=")))
        return url;
    // "...&client_id=x&redirect_uri=y" becomes
    // "...&client_id=x&prompt=consent&access_type=offline&redirect_uri=y". An address without a
    // redirect parameter comes back unchanged.
    const qsizetype at = url.indexOf(QLatin1String("&redirect_uri="));
    if (at >= 0)
        url.insert(at, QLatin1String("&prompt=consent&access_type=offline"));
    return url;
}
