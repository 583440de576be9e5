#pragma once

// The OAuth 2 authorization-code grant as the cloud clients use it: the
// authenticator that holds one service's tokens and adds the access token to
// every request, with PKCE (S256) on the authorization address and the code
// exchange.

#include "uRESTClient.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <mutex>

// The fixed per-service values of a sign-in.
struct TOAuth2Endpoints
{
    QString AuthorizationEndpoint;
    QString AccessTokenEndpoint;
    QString RedirectionEndpoint;
    QString Scope;
    QString LocalState;
    QString ResponseType = QStringLiteral("code");
    QString ClientID;
    QString ClientSecret;
};

// Tokens of one service. Every member is safe to call from any thread; the
// values are copied in and out under a lock.
class TOAuth2Authenticator final : public IRESTAuthenticator
{
public:
    using TClock = std::function<QDateTime()>;  // UTC

    explicit TOAuth2Authenticator(TOAuth2Endpoints AEndpoints, TClock AClock = {});

    // "Bearer <access token>"; empty without one.
    QByteArray AuthorizationHeader() const override;

    TOAuth2Endpoints Endpoints() const;
    void SetRedirectionEndpoint(const QString& AValue);
    QString AccessToken() const;
    void SetAccessToken(const QString& AValue);
    // UTC; invalid when none is known (see AccessTokenHasNoLifetime).
    QDateTime AccessTokenExpiry() const;
    // An expiry of the access token; an invalid one counts as expired.
    void SetAccessTokenExpiry(const QDateTime& AValue);
    // The service gave the access token without "expires_in", which is
    // optional: it holds until the service refuses it.
    bool AccessTokenHasNoLifetime() const;
    QString RefreshToken() const;
    void SetRefreshToken(const QString& AValue);
    QString AuthCode() const;
    void SetAuthCode(const QString& AValue);
    QString TokenType() const;
    QString CodeVerifier() const;
    QDateTime Now() const;

    // The endpoint, then "?response_type=" and, each only when set,
    // "&client_id=", "&redirect_uri=", "&scope=", "&state=" (values
    // percent-encoded), then a fresh PKCE challenge with its method.
    QString AuthorizationRequestURI();

    // Applies the token endpoint's answer: "access_token", "refresh_token",
    // "token_type" and "expires_in" each when present; a new access token
    // without "expires_in" has no lifetime.
    void ApplyTokenAnswer(const TRESTResponse& AResponse);

    // Empties both tokens, the code and the verifier.
    void ClearTokens();

private:
    mutable std::mutex FLock;
    TOAuth2Endpoints FEndpoints;
    TClock FClock;
    QString FAccessToken;
    QDateTime FAccessTokenExpiry;
    bool FNoLifetime = false;
    QString FRefreshToken;
    QString FAuthCode;
    QString FTokenType;
    QString FCodeVerifier;
};

// PKCE: a verifier of 64 unreserved characters from a secure random source,
// and its S256 challenge (base64url of its SHA-256, no padding).
QString NewPKCEVerifier();
QString PKCEChallenge(const QString& AVerifier);

// Exchanges the code the user pasted for tokens while the sign-in still
// shows; AStopped answers true once the user cancels, which ends the exchange
// at once. True when an access token came. Never raises.
using TAuthCodeExchange = std::function<bool(const QString& ACode, const std::function<bool()>& AStopped)>;

// The interactive part of a sign-in: opens Url in the browser, takes the code
// the user pastes and hands it to AExchange before it ends, serving the
// user's input meanwhile (Cancel ends the exchange). Answers the code that
// was exchanged, empty on cancel. Main thread. The user interface's start-up
// installs the dialog; without one every interactive sign-in fails.
using TAuthCodeRequester =
    std::function<QString(const QString& Url, const QString& ServiceName, const TAuthCodeExchange& AExchange)>;
TAuthCodeRequester SetAuthCodeRequester(TAuthCodeRequester ARequester);
bool HasAuthCodeRequester();
QString RequestAuthCode(const QString& Url, const QString& ServiceName, const TAuthCodeExchange& AExchange);

// The address the sign-in dialog opens: unless it already asks for offline
// access ("access_type=" anywhere), the first "&redirect_uri=" gets
// "&prompt=consent&access_type=offline" in front of it.
QString AuthorizationAddressForBrowser(const QString& Url);
