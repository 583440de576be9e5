#include "uCloudSignIn.h"

#include "Common.AppLog.h"
#include "Common.CredentialStore.h"
#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "uAppSettings.h"
#include "uCloudSettings.h"
#include "uScanner.Cloud.h"
#include "uScanner.Common.Local.h"

#include <QJsonObject>

#include <utility>

namespace {

QStringList WithoutName(const QStringList& Lines, const QString& Name)
{
    QStringList result;
    for (const QString& line : Lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (!(eq > 0 && line.left(eq).compare(Name, Qt::CaseInsensitive) == 0))
            result.append(line);
    }
    return result;
}

} // namespace

TCloudSignIn::TCloudSignIn(TCloudSignInConfig AConfig, TOAuth2Endpoints AEndpoints, TOAuth2Authenticator::TClock AClock)
    : FConfig(std::move(AConfig)),
      FAuthenticator(std::make_shared<TOAuth2Authenticator>(std::move(AEndpoints), std::move(AClock)))
{
}

void TCloudSignIn::SetScanLink(std::weak_ptr<const TCloudScanLink> ALink)
{
    std::lock_guard guard(FLinkLock);
    FLink = std::move(ALink);
}

std::shared_ptr<const TCloudScanLink> TCloudSignIn::ScanLink() const
{
    std::lock_guard guard(FLinkLock);
    return FLink.lock();
}

std::function<bool()> TCloudSignIn::StopTest() const
{
    const std::shared_ptr<const TCloudScanLink> link = ScanLink();
    if (!link)
        return {};
    return [weak = std::weak_ptr<const TCloudScanLink>(link)] {
        const std::shared_ptr<const TCloudScanLink> host = weak.lock();
        return host && (host->Host.Status() == ssStopping || host->Host.ActionStopping());
    };
}

bool TCloudSignIn::IsTokenValid() const
{
    if (FAuthenticator->AccessToken().isEmpty())
        return false;
    if (FAuthenticator->AccessTokenHasNoLifetime())
        return true;
    const QDateTime expiry = FAuthenticator->AccessTokenExpiry();
    return expiry.isValid() && expiry > FAuthenticator->Now().addSecs(FConfig.MarginSeconds);
}

bool TCloudSignIn::TryAuthenticate(TCloudFailureTrap* ATrap, bool AAllowInteractive)
{
    if (IsTokenValid())
        return true;
    const QString failure = FConfig.LogName.isEmpty() ? QStringLiteral("Failed to sign in to ") + FConfig.ServiceName
                                                      : FConfig.LogName + QStringLiteral(".TryAuthenticate failed: ");
    return CloudGuarded(ATrap, failure, [&] {
        LogStep(QStringLiteral("authorization expired or invalid. Will request a new token."));
        bool fromFile = false;
        const QString stored = RefreshToken(&fromFile);
        if (!stored.isEmpty() && FAuthenticator->RefreshToken().isEmpty())
            FAuthenticator->SetRefreshToken(stored);
        // A failure in transport raises here: an earlier version's token
        // then stays in the settings file, untried, for the next sign-in.
        if (!FAuthenticator->RefreshToken().isEmpty())
            RefreshOrForget(fromFile && FAuthenticator->RefreshToken() == stored);
        // Nothing of ours is locked here: the main thread may need this
        // client while the dialog is open.
        if (!IsTokenValid() && AAllowInteractive)
            Synchronize([this] { AuthorizeInteractive(); });
        SetRefreshToken(FAuthenticator->RefreshToken());
        const bool valid = IsTokenValid();
        LogStep(valid ? QStringLiteral("authorization successful") : QStringLiteral("authorization failed"));
        if (valid)
            return true;
        // Nothing can be listed without a sign-in: a scan must not take the
        // empty answers that follow for empty folders.
        ReportCloudFailure(ATrap, FConfig.ServiceName + QStringLiteral(": not signed in (the sign-in failed or was cancelled)"));
        return false;
    }, TOtherThrow::LoggedUnknown);
}

void TCloudSignIn::LogStep(const QString& AText) const
{
    if (!FConfig.LogName.isEmpty())
        AppLog().WriteLog(FConfig.LogName + QStringLiteral(": ") + AText, TLogLevel::All);
}

void TCloudSignIn::RefreshOrForget(bool AFromFile)
{
    if (RefreshAccessToken())
        return;
    if (AFromFile) {
        // The earlier version's sign-in is refused: no sign-in, here or in the file.
        AppLog().WriteLog(FConfig.ServiceName + QStringLiteral(" refused the sign-in an earlier version kept in the "
                                                               "settings file; it is removed from there"),
                          TLogLevel::Warnings);
        FAuthenticator->SetRefreshToken(QString());
        Synchronize([this] { RemoveLegacyValue(); });
    }
    // A refresh token the service refuses is no sign-in, whichever service
    // refused it: both tokens go, and with them the stored one when this
    // sign-in ends without one (never written back). Any other failure
    // raised above and keeps it.
    AppLog().WriteLogException(QStringLiteral("Token refresh failed"), QStringLiteral("the service refused the stored sign-in"));
    ForgetCredentials();
}

TRESTResponse TCloudSignIn::PostToTokenEndpoint(QList<QPair<QString, QString>> AFields,
                                                const std::function<bool()>& AStopped)
{
    const TOAuth2Endpoints endpoints = FAuthenticator->Endpoints();
    TRESTClient client = CloudRESTClient(endpoints.AccessTokenEndpoint, StopTest());
    if (AStopped)
        client.Stopped = [AStopped, scan = client.Stopped] { return AStopped() || (scan && scan()); };
    // Without a client secret the client is a public one and PKCE alone
    // proves it; the id then goes as a field.
    if (FConfig.BasicClientAuth && !endpoints.ClientSecret.isEmpty())
        client.SetAuthenticator(std::make_shared<THTTPBasicAuthenticator>(endpoints.ClientID, endpoints.ClientSecret));
    else {
        AFields.append({QStringLiteral("client_id"), endpoints.ClientID});
        if (!endpoints.ClientSecret.isEmpty())
            AFields.append({QStringLiteral("client_secret"), endpoints.ClientSecret});
    }
    TRESTRequest request(client);
    request.Method = TRESTMethod::Post;
    request.FormFields = std::move(AFields);
    request.Execute();
    FAuthenticator->ApplyTokenAnswer(request.Response);
    return request.Response;
}

bool TCloudSignIn::RefreshAccessToken()
{
    const TRESTResponse answer =
        PostToTokenEndpoint({{QStringLiteral("refresh_token"), FAuthenticator->RefreshToken()},
                             {QStringLiteral("grant_type"), QStringLiteral("refresh_token")}});
    const QJsonValue json = answer.JSONValue();
    if (json.isObject() && json.toObject().contains(QLatin1String("access_token")))
        return true;
    // Only a refusal says the refresh token is no good; a busy or broken
    // service says nothing about it.
    if (answer.StatusCode == 400 || answer.StatusCode == 401)
        return false;
    throw ECloudAnswer(QStringLiteral("the token endpoint gave no access token (HTTP %1 %2)")
                           .arg(answer.StatusCode)
                           .arg(answer.StatusText)
                           .toStdString());
}

void TCloudSignIn::AuthorizeInteractive()
{
    if (!FAuthenticator->AccessToken().isEmpty())
        return;
    // A second request while the dialog is open (a nested event loop) waits
    // for no second dialog; it simply fails.
    if (FInteractive.exchange(true))
        return;
    struct TReset
    {
        std::atomic<bool>& Flag;
        ~TReset() { Flag = false; }
    } reset{FInteractive};

    // Without an application key the service's page can only show an error:
    // say what is missing instead of opening it.
    if (FAuthenticator->Endpoints().ClientID.isEmpty()) {
        const QString text = QStringLiteral("Signing in to %1 needs an application key: set ClientId in the "
                                            "[%2] section of the settings file.")
                                 .arg(FConfig.ServiceName, SettingsSectionName());
        AppLog().WriteLog(text, TLogLevel::Errors);
        if (LocalScannerHooks().ShowWarning)
            LocalScannerHooks().ShowWarning(text);
        return;
    }
    if (FConfig.EmptyRedirectBeforeInteractive)
        FAuthenticator->SetRedirectionEndpoint(QString());
    const QString url = FAuthenticator->AuthorizationRequestURI() + FConfig.AuthorizationSuffix;
    // The code is exchanged while the dialog shows, so that its Cancel ends
    // a service that does not answer.
    RequestAuthCode(url, FConfig.ServiceName, [this](const QString& ACode, const std::function<bool()>& AStopped) {
        return ExchangeInDialog(ACode, AStopped);
    });
    SetRefreshToken(FAuthenticator->RefreshToken());
}

bool TCloudSignIn::ExchangeInDialog(const QString& ACode, const std::function<bool()>& AStopped)
{
    FAuthenticator->SetAuthCode(ACode);
    if (ACode.isEmpty())
        return false;
    const QString failure = QStringLiteral("Failed to sign in to ") + FConfig.ServiceName;
    try {
        ExchangeAuthCode(AStopped);
    } catch (const ERESTStopped&) {
        AppLog().WriteLog(QStringLiteral("The sign-in to %1 was cancelled").arg(FConfig.ServiceName), TLogLevel::All);
    } catch (const std::exception& e) {
        // The dialog's own thread runs no scan step: only logged.
        LogCloudFailure(nullptr, failure, e);
    } catch (...) {
        LogCloudFailure(nullptr, failure);
    }
    return !FAuthenticator->AccessToken().isEmpty();
}

void TCloudSignIn::ExchangeAuthCode(const std::function<bool()>& AStopped)
{
    const QString code = FAuthenticator->AuthCode();
    if (code.isEmpty())
        throw std::runtime_error("Authorization code needed");
    QList<QPair<QString, QString>> fields = {{QStringLiteral("code"), code},
                                             {QStringLiteral("grant_type"), QStringLiteral("authorization_code")}};
    const QString redirect = FAuthenticator->Endpoints().RedirectionEndpoint;
    if (!redirect.isEmpty())
        fields.append({QStringLiteral("redirect_uri"), redirect});
    if (!FAuthenticator->CodeVerifier().isEmpty())
        fields.append({QStringLiteral("code_verifier"), FAuthenticator->CodeVerifier()});
    PostToTokenEndpoint(std::move(fields), AStopped);
    if (!FAuthenticator->AccessToken().isEmpty())
        FAuthenticator->SetAuthCode(QString());
}

void TCloudSignIn::ForgetCredentials()
{
    FAuthenticator->ClearTokens();
    // Signed out: an earlier version's sign-in goes too, or the next sign-in
    // would take it without asking.
    Synchronize([this] { RemoveLegacyValue(); });
}

void TCloudSignIn::ExecuteAuthorized(TRESTRequest& ARequest, TCloudFailureTrap* ATrap)
{
    ARequest.Execute();
    if (ARequest.Response.StatusCode != 401)
        return;
    FAuthenticator->SetAccessToken(QString());
    FAuthenticator->SetAccessTokenExpiry(QDateTime());
    if (TryAuthenticate(ATrap))
        ARequest.Execute();
}

QString TCloudSignIn::RefreshToken(bool* AFromFile)
{
    if (AFromFile != nullptr)
        *AFromFile = false;
    try {
        const TCredentialResult stored = CredentialStore().Read(FConfig.StoreKey);
        if (!stored.Value.isEmpty())
            return stored.Value;
        QString legacy;
        Synchronize([&] { legacy = LegacyRefreshToken(); });
        if (AFromFile != nullptr)
            *AFromFile = !legacy.isEmpty();
        return legacy;
    } catch (...) {
        return {};
    }
}

void TCloudSignIn::SetRefreshToken(const QString& AValue)
{
    // Without a store the token lasts for this run only, in the
    // authenticator; the settings file keeps an earlier version's token
    // until a store holds the sign-in.
    const TCredentialResult written = CredentialStore().Write(FConfig.StoreKey, AValue);
    if (AValue.isEmpty())
        return;
    Synchronize([&] {
        if (written.Ok)
            RemoveLegacyValue();
        else if (!LegacyRefreshToken().isEmpty() && !std::exchange(FToldLegacyKept, true))
            AppLog().WriteLog(FConfig.ServiceName + QStringLiteral(": the sign-in an earlier version kept in the settings "
                                                                   "file stays there while no credential store takes it (")
                                  + written.Error + u')',
                              TLogLevel::Warnings);
    });
}

QString TCloudSignIn::LegacyValueInFile() const
{
    return CloudSettings().ReadString(DataSectionName(), FConfig.LegacyValueName);
}

QString TCloudSignIn::LegacyRefreshToken()
{
    const QString stored = LegacyValueInFile();
    if (stored.isEmpty())
        return {};
    // The file keeps it until it is tried; the scan's copy of the file's
    // lines carries it no further (into a scan file, or back).
    DropLegacyFromScanData();
    return FConfig.DecodeLegacy ? FConfig.DecodeLegacy(stored) : stored;
}

void TCloudSignIn::DropLegacyFromScanData()
{
    const std::shared_ptr<const TCloudScanLink> link = ScanLink();
    if (!link)
        return;
    // Changed only when it holds the value: a sign-in may come while a scan runs.
    const QStringList& data = link->Host.ScanSettings().ScanData;
    const QStringList without = WithoutName(data, FConfig.LegacyValueName);
    if (without.size() != data.size())
        link->Host.SetScanData(without);
}

void TCloudSignIn::RemoveLegacyValue()
{
    DropLegacyFromScanData();
    if (!LegacyValueInFile().isEmpty())
        CloudSettings().DeleteKey(DataSectionName(), FConfig.LegacyValueName);
}
