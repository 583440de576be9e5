#pragma once

// The sign-in steps every cloud API client runs before a request: token
// validity, refresh, the interactive sign-in on the main thread, the code
// exchange, forgetting, and the stored sign-in (the refresh token in the
// system credential store, moved there once from an earlier version's
// settings entry).

#include "uOAuth2.Authenticator.h"

#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

struct TCloudSignInConfig
{
    QString ServiceName;          // shown in the dialog: "Dropbox"
    QString StoreKey;             // the scanner's name: credential-store key and settings stem
    QString LegacyValueName = QStringLiteral("Token");  // where an earlier version kept the refresh token
    QString DataSection;          // that value's settings section; empty: StoreKey + ".Settings.Data"
    std::function<QString(const QString&)> DecodeLegacy;  // the stored value to the token; none: as stored
    QString AuthorizationSuffix;  // appended to the authorization address
    int MarginSeconds = 600;      // an access token closer to its expiry counts as stale
    bool BasicClientAuth = true;  // client id and secret by HTTP Basic, else as form fields
    bool EmptyRedirectBeforeInteractive = true;
    // A refresh that fails or is refused signs out ("Token refresh failed"),
    // so the dialog follows in the same sign-in.
    bool ForgetAfterFailedRefresh = false;
    // When set ("GoogleDrive"), each sign-in is logged as "<LogName>: ..." and
    // its failure as "<LogName>.TryAuthenticate failed: ".
    QString LogName;
};

class TCloudSignIn
{
public:
    TCloudSignIn(TCloudSignInConfig AConfig, TOAuth2Endpoints AEndpoints, TOAuth2Authenticator::TClock AClock = {});

    const std::shared_ptr<TOAuth2Authenticator>& Authenticator() const { return FAuthenticator; }
    const TCloudSignInConfig& Config() const { return FConfig; }

    // A valid access token is held afterwards. Any thread; never raises. No
    // lock is held while a worker waits for the dialog on the main thread.
    // Without AAllowInteractive only a refresh is tried (for callers that
    // hold a lock the main thread may need).
    bool TryAuthenticate(bool AAllowInteractive = true);
    // Not empty and its expiry (UTC) later than now plus the margin.
    bool IsTokenValid() const;
    // Token endpoint call with the refresh token; raises on a transport
    // failure. True when the answer gave an access token.
    bool RefreshAccessToken();
    // The dialog and the code exchange. Main thread.
    void AuthorizeInteractive();
    // Token endpoint call with the authorization code; raises on a transport failure.
    void ExchangeAuthCode();
    // Back to the state without token; the stored data lines are forgotten.
    void ForgetCredentials();

    // Sends an authorised request: an answer 401 (the access token was
    // revoked or expired early) drops the access token, signs in again (by
    // refresh when possible) and sends the request once more.
    void ExecuteAuthorized(TRESTRequest& ARequest);

    // The stored sign-in.
    QString RefreshToken();
    void SetRefreshToken(const QString& AValue);

private:
    QString DataSectionName() const
    {
        return FConfig.DataSection.isEmpty() ? FConfig.StoreKey + QStringLiteral(".Settings.Data") : FConfig.DataSection;
    }
    // True when the answer gave an access token.
    bool PostToTokenEndpoint(QList<QPair<QString, QString>> AFields);
    // A refresh; with ForgetAfterFailedRefresh a failed one signs out.
    void RefreshOrForget();
    void LogStep(const QString& AText) const;
    // Main thread: the earlier version's value, moved into the store once.
    QString TakeLegacyRefreshToken();
    // Main thread: the earlier version's value leaves the data lines, the scan
    // configuration and the settings file.
    void RemoveLegacyValue();

    TCloudSignInConfig FConfig;
    std::shared_ptr<TOAuth2Authenticator> FAuthenticator;
    QStringList FParams;  // main thread only
    std::atomic<bool> FInteractive{false};
};
