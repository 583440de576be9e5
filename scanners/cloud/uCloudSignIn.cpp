#include "uCloudSignIn.h"

#include "Common.AppLog.h"
#include "Common.CredentialStore.h"
#include "Common.MainThread.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.h"
#include "uScanner.Common.Local.h"

#include <QJsonObject>

namespace {

// The value of Name among "name=value" lines (names compared as INI keys are).
QString LineValue(const QStringList& Lines, const QString& Name)
{
    for (const QString& line : Lines) {
        const qsizetype eq = line.indexOf(u'=');
        if (eq > 0 && line.left(eq).compare(Name, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return {};
}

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

bool TCloudSignIn::IsTokenValid() const
{
    if (FAuthenticator->AccessToken().isEmpty())
        return false;
    const QDateTime expiry = FAuthenticator->AccessTokenExpiry();
    return expiry.isValid() && expiry > FAuthenticator->Now().addSecs(FConfig.MarginSeconds);
}

bool TCloudSignIn::TryAuthenticate(bool AAllowInteractive)
{
    if (IsTokenValid())
        return true;
    const QString failure = FConfig.LogName.isEmpty() ? QStringLiteral("Failed to sign in to ") + FConfig.ServiceName
                                                      : FConfig.LogName + QStringLiteral(".TryAuthenticate failed: ");
    try {
        LogStep(QStringLiteral("authorization expired or invalid. Will request a new token."));
        const QString stored = RefreshToken();
        if (!stored.isEmpty() && FAuthenticator->RefreshToken().isEmpty())
            FAuthenticator->SetRefreshToken(stored);
        if (!FAuthenticator->RefreshToken().isEmpty())
            RefreshOrForget();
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
        ReportCloudFailure(FConfig.ServiceName + QStringLiteral(": not signed in (the sign-in failed or was cancelled)"));
        return false;
    } catch (const std::exception& e) {
        LogCloudFailure(failure, e);
    } catch (...) {
        LogCloudFailure(failure);
    }
    return false;
}

void TCloudSignIn::LogStep(const QString& AText) const
{
    if (!FConfig.LogName.isEmpty())
        AppLog().WriteLog(FConfig.LogName + QStringLiteral(": ") + AText, TLogLevel::All);
}

void TCloudSignIn::RefreshOrForget()
{
    if (RefreshAccessToken() || !FConfig.ForgetRefusedSignIn)
        return;
    // A refresh token the service refuses is no sign-in: both tokens go, and
    // with them the stored one when this sign-in ends without one. Any other
    // failure raised above and keeps it.
    AppLog().WriteLogException(QStringLiteral("Token refresh failed"), QStringLiteral("the service refused the stored sign-in"));
    ForgetCredentials();
}

TRESTResponse TCloudSignIn::PostToTokenEndpoint(QList<QPair<QString, QString>> AFields,
                                                const std::function<bool()>& AStopped)
{
    const TOAuth2Endpoints endpoints = FAuthenticator->Endpoints();
    TRESTClient client = CloudRESTClient(endpoints.AccessTokenEndpoint);
    if (AStopped)
        client.Stopped = [AStopped] { return AStopped() || CloudScanStopping(); };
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
                                            "[%1.Settings] section of the settings file.")
                                 .arg(FConfig.ServiceName);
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
        LogCloudFailure(failure, e);
    } catch (...) {
        LogCloudFailure(failure);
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
    Synchronize([this] { FParams.clear(); });
}

void TCloudSignIn::ExecuteAuthorized(TRESTRequest& ARequest)
{
    ARequest.Execute();
    if (ARequest.Response.StatusCode != 401)
        return;
    FAuthenticator->SetAccessToken(QString());
    FAuthenticator->SetAccessTokenExpiry(QDateTime());
    if (TryAuthenticate())
        ARequest.Execute();
}

QString TCloudSignIn::RefreshToken()
{
    try {
        const TCredentialResult stored = CredentialStore().Read(FConfig.StoreKey);
        if (!stored.Value.isEmpty())
            return stored.Value;
        QString legacy;
        Synchronize([&] { legacy = TakeLegacyRefreshToken(); });
        return legacy;
    } catch (...) {
        return {};
    }
}

void TCloudSignIn::SetRefreshToken(const QString& AValue)
{
    // Without a store the token lasts for this run only, in the
    // authenticator: the settings file never holds one again.
    CredentialStore().Write(FConfig.StoreKey, AValue);
    Synchronize([&] { RemoveLegacyValue(); });
}

QString TCloudSignIn::TakeLegacyRefreshToken()
{
    if (FParams.isEmpty())
        FParams = ScanEngine().ScanSettings().ScanData;
    const QString stored = LineValue(FParams, FConfig.LegacyValueName);
    const QString value = FConfig.DecodeLegacy && !stored.isEmpty() ? FConfig.DecodeLegacy(stored) : stored;
    if (value.isEmpty())
        return {};
    // Read this once, kept by the store or, without one, for this run only.
    CredentialStore().Write(FConfig.StoreKey, value);
    RemoveLegacyValue();
    return value;
}

void TCloudSignIn::RemoveLegacyValue()
{
    FParams = WithoutName(FParams, FConfig.LegacyValueName);
    TScanConfig& config = ScanEngine().ScanSettings();
    config.SetScanData(WithoutName(config.ScanData, FConfig.LegacyValueName));
    if (!AppSettings().ReadString(DataSectionName(), FConfig.LegacyValueName).isEmpty())
        AppSettings().DeleteKey(DataSectionName(), FConfig.LegacyValueName);
}
