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
#include <mutex>

class IScanHost;
class TCloudFailureTrap;

// The host of a cloud scanner, held by the scanner for as long as it lives
// and lent to the client it works with (TCloudSignIn::SetScanLink): once the
// scanner is gone, the client has no host.
struct TCloudScanLink
{
    IScanHost& Host;
};

struct TCloudSignInConfig
{
    QString ServiceName;          // shown in the dialog: "Dropbox"
    QString StoreKey;             // the scanner's name: credential-store key and settings stem
    // The scanner's settings section, which holds the client credentials;
    // empty: StoreKey + ".Settings". An earlier version kept the refresh
    // token in its ".Data" section, under LegacyValueName.
    QString SettingsSection;
    QString LegacyValueName = QStringLiteral("Token");
    std::function<QString(const QString&)> DecodeLegacy;  // the stored value to the token; none: as stored
    QString AuthorizationSuffix;  // appended to the authorization address
    int MarginSeconds = 600;      // an access token closer to its expiry counts as stale
    bool BasicClientAuth = true;  // client id and secret by HTTP Basic, else as form fields
    bool EmptyRedirectBeforeInteractive = true;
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

    // The host of the scanner this client works for, lent by the scanner
    // before it scans or picks folders: a stop of its scan or action ends
    // the client's waits, and its configuration's stored data lines lose an
    // earlier version's sign-in. Without one (none lent, or its scanner is
    // gone), nothing stops the waits but the thread's own stop, and no
    // configuration is changed.
    void SetScanLink(std::weak_ptr<const TCloudScanLink> ALink);
    // Whether the scan or the action (or its undo) this client works for is
    // being stopped; cheap, any thread.
    std::function<bool()> StopTest() const;

    // A valid access token is held afterwards. Any thread; never raises. No
    // lock is held while a worker waits for the dialog on the main thread.
    // Without AAllowInteractive only a refresh is tried (for callers that
    // hold a lock the main thread may need). A failure goes to ATrap too,
    // as does a sign-in that ends without a token.
    bool TryAuthenticate(TCloudFailureTrap* ATrap, bool AAllowInteractive = true);
    // Not empty, and its expiry (UTC) later than now plus the margin unless
    // the service gave it no lifetime.
    bool IsTokenValid() const;
    // Token endpoint call with the refresh token. True when the answer gave
    // an access token, false when the service refused the refresh token
    // (400 or 401). Raises on anything else (no answer, a time-out, 5xx, 429
    // after its waits, an answer its API never gives): the stored sign-in
    // then stays.
    bool RefreshAccessToken();
    // The dialog and the code exchange, made while the dialog shows. Main thread.
    void AuthorizeInteractive();
    // Token endpoint call with the authorization code; raises on a transport
    // failure, and ERESTStopped once AStopped answers true.
    void ExchangeAuthCode(const std::function<bool()>& AStopped = {});
    // Back to the state without token; an earlier version's sign-in leaves
    // the settings file.
    void ForgetCredentials();

    // Sends an authorised request: an answer 401 (the access token was
    // revoked or expired early) drops the access token, signs in again (by
    // refresh when possible, failures going to ATrap) and sends the request
    // once more.
    void ExecuteAuthorized(TRESTRequest& ARequest, TCloudFailureTrap* ATrap);

    // The stored sign-in: the credential store's entry, else the token an
    // earlier version kept in the settings file (AFromFile then set). That
    // one stays in the file until a store holds the sign-in or the service
    // refuses it.
    QString RefreshToken(bool* AFromFile = nullptr);
    // Into the credential store (empty: the entry goes); once a token is
    // stored there, an earlier version's leaves the settings file.
    void SetRefreshToken(const QString& AValue);

private:
    QString SettingsSectionName() const
    {
        return FConfig.SettingsSection.isEmpty() ? FConfig.StoreKey + QStringLiteral(".Settings") : FConfig.SettingsSection;
    }
    QString DataSectionName() const { return SettingsSectionName() + QStringLiteral(".Data"); }
    // The token endpoint's answer, applied; raises on a transport failure.
    TRESTResponse PostToTokenEndpoint(QList<QPair<QString, QString>> AFields, const std::function<bool()>& AStopped = {});
    // A refresh; a refused one signs out ("Token refresh failed"), so the
    // dialog follows in the same sign-in. A refused token that came from the
    // settings file (AFromFile) leaves it.
    void RefreshOrForget(bool AFromFile);
    // The dialog's exchange of the code it took. Main thread; never raises.
    bool ExchangeInDialog(const QString& ACode, const std::function<bool()>& AStopped);
    void LogStep(const QString& AText) const;
    // Main thread: the earlier version's value as the settings file holds
    // it, and the token it stands for.
    QString LegacyValueInFile() const;
    QString LegacyRefreshToken();
    void DropLegacyFromScanData();
    // Main thread: the earlier version's value leaves the scan configuration
    // and the settings file.
    void RemoveLegacyValue();
    std::shared_ptr<const TCloudScanLink> ScanLink() const;

    TCloudSignInConfig FConfig;
    std::shared_ptr<TOAuth2Authenticator> FAuthenticator;
    bool FToldLegacyKept = false;  // main thread only
    std::atomic<bool> FInteractive{false};
    mutable std::mutex FLinkLock;
    std::weak_ptr<const TCloudScanLink> FLink;
};
