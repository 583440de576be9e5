/*
 * Follows the OAuth tokens of the cloud clients through sign-in, refresh, storage and loss,
 * against fake services. Most tests only call GetMetadata and let the client sort out its sign-in:
 * a valid access token is used as it is, a stale one is refreshed with the token from the
 * credential store or the settings file, and without a usable one the user is asked for a code.
 * The user is played by a requester set for the whole process, so each test puts the previous one
 * back. The client's clock is the test's own, which makes expiry times exact.
 */
#include "Common.CredentialStore.h"
#include "CloudScanSupport.h"
#include "CloudTestSupport.h"
#include "FakeGoogleDrive.h"
#include "FakeOneDrive.h"
#include "FakePacer.h"
#include "QtTestPrinters.h"
#include "SignInSupport.h"
#include "uAppSettings.h"
#include "uOAuth2.Authenticator.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.GoogleDrive.API.h"
#include "uScanner.Cloud.OneDrive.API.h"
#include "Common.MainThread.h"
#include "TestLog.h"

#include <thread>

#include <gtest/gtest.h>

#include <QUrlQuery>

using namespace cloud_test;

namespace {

// Adds nothing to the fixture; it gives these tests a suite name of their own on top of the shared
// Dropbox set-up.
class CloudSignIn : public TDropboxFixture
{
};

// Returns the value fully decoded, so it can be compared with text that was never escaped for an
// address.
QString QueryValue(const QString& AUrl, const QString& AName)
{
    return QUrlQuery(QUrl(AUrl)).queryItemValue(AName, QUrl::FullyDecoded);
}

// A service's stored sign-in, refreshed by a sign-in that may ask the user
// (who cancels): only a refusal of the token (invalid_grant) forgets it, at
// once, so the user is asked again and the refused token never returns to
// the store; a service out of reach says nothing about it and keeps it.
template <typename TFake, typename TApi, typename THosts>
void ExpectOnlyARefusalForgets(const QString& AStoreKey)
{
    // A fixed time handed to the client as its clock, so the result doesn't hang on when the test
    // runs.
    const QDateTime now(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    const struct
    {
        const char* Name;
        const char* Stored;  // the fakes take "refresh-1" only
        bool Unreachable;
        bool SignedIn;
        bool Forgotten;
    } cases[] = {
        {"refused by the service", "revoked-1", false, false, true},
        {"the service out of reach", "refresh-1", true, false, false},
        {"taken by the service", "refresh-1", false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        TFake fake;
        const auto store = std::make_shared<TMemoryCredentialStore>();
        store->Write(AStoreKey, c.Stored);
        const std::shared_ptr<ICredentialStore> previousStore = SetCredentialStore(store);
        int asked = 0;
        // The empty code stands for a user who cancels. With "revoked-1" the refresh is refused,
        // the dialog comes up once, the sign-in fails and the store ends empty.
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
            ++asked;
            return QString();
        }));
        TApi api(THosts::OnOneBase(c.Unreachable ? ClosedAddress() : fake.Base()), [now] { return now; });
        const bool signedIn = api.SignIn().TryAuthenticate(nullptr);
        // The requester holds a reference to asked, a local of this pass, so it must be taken out
        // before the pass ends.
        SetAuthCodeRequester(previous);
        SetCredentialStore(previousStore);

        EXPECT_EQ(signedIn, c.SignedIn);
        EXPECT_EQ(asked, c.Forgotten ? 1 : 0);
        EXPECT_EQ(store->Read(AStoreKey).Value, c.Forgotten ? QString() : QString(c.Stored));
        // The client's own copy has to agree with the store: a token forgotten in one place only
        // could still be used from the other.
        EXPECT_EQ(api.SignIn().Authenticator()->RefreshToken(), c.Forgotten ? QString() : QString(c.Stored));
    }
}

} // namespace

TEST_F(CloudSignIn, AnAccessTokenIsValidOnlyBeyondTheMargin)
{
    struct TCase
    {
        QString Token;
        int ExpiresIn;  // seconds from now; < -1000 for no expiry
        bool Valid;
    };
    // The margin is about ten minutes: 599 seconds left is stale, 601 is valid. An empty token is
    // invalid whatever its expiry. A null expiry set by hand is invalid too, unlike a service's
    // answer that leaves the lifetime out, which a later test covers.
    const TCase cases[] = {{"t", 599, false}, {"t", 601, true}, {"", 3600, false}, {"t", -5000, false}};
    for (const TCase& c : cases) {
        auto& auth = *Api->SignIn().Authenticator();
        auth.SetAccessToken(c.Token);
        auth.SetAccessTokenExpiry(c.ExpiresIn < -1000 ? QDateTime() : Now.addSecs(c.ExpiresIn));
        EXPECT_EQ(Api->SignIn().IsTokenValid(), c.Valid) << c.ExpiresIn;
    }
}

TEST_F(CloudSignIn, AStaleTokenIsRefreshedWithTheStoredSignIn)
{
    Store->Write("Dropbox", "refresh-1");
    Api->SignIn().Authenticator()->SetAccessToken("access-0");
    // 100 seconds are left, so the token has not run out but lies within the margin; the refresh
    // must come before the first real request.
    Api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(100));
    Fake.AddFolder("/Photos");

    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    const auto token = Fake.Server.RequestsTo("/oauth2/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0].Form("grant_type"), "refresh_token");
    EXPECT_EQ(token[0].Form("refresh_token"), "refresh-1");
    // The application's key and secret travel in the Basic header of the refresh.
    EXPECT_EQ(token[0].Header("Authorization"), "Basic " + QByteArray("appkey:appsecret").toBase64());
    EXPECT_EQ(Fake.Server.RequestsTo("/2/files/get_metadata").at(0).Header("Authorization"), "Bearer access-1");
    // The expiry is counted in UTC from the answer's "expires_in".
    EXPECT_EQ(Api->SignIn().Authenticator()->AccessTokenExpiry(), Now.addSecs(14400));
    EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");  // an answer without a new one keeps it
}

TEST_F(CloudSignIn, AnAnswer401RefreshesOnceAndRetries)
{
    Store->Write("Dropbox", "refresh-1");
    Api->SignIn().Authenticator()->SetAccessToken("revoked");
    // With an hour left the token looks valid to the client, so only the service's 401 can reveal
    // that it is not.
    Api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(3600));
    Fake.AddFolder("/Photos");

    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    std::vector<QString> paths;
    for (const TFakeRequest& request : Fake.Server.Requests())
        paths.push_back(request.Path);
    // The full order of requests: refused, refreshed, sent again. A second refresh or a third try
    // would show up here.
    EXPECT_EQ(paths, (std::vector<QString>{"/2/files/get_metadata", "/oauth2/token", "/2/files/get_metadata"}));
}

// The token is read from the settings file, whether or not a scan has
// loaded the scanner's data lines yet (the folder picker signs in before any
// scan of the run), tried, and then moved.
TEST_F(CloudSignIn, TheEarlierVersionsTokenIsTriedThenMovesToTheStoreAndLeavesTheFile)
{
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "data lines loaded" : "before any scan");
        WriteSettings("[Dropbox.Settings]\nClientId=appkey\nClientSecret=appsecret\n"
                      "[Dropbox.Settings.Data]\nToken=refresh-1\nOther=kept\n");
        ScanEngine().ScanSettings().SetScanData(loaded ? AppSettings().GetScanData("Dropbox.Settings.Data") : QStringList());
        // The first pass leaves the token in the store; without this the second pass could sign in
        // from there and never read the file.
        Store->Delete("Dropbox");
        // A new client for each pass, so no access token from the pass before is left in memory.
        Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
        Api->SignIn().SetScanLink(EngineLink);
        Fake.Server.ClearRequests();
        Fake.AddFolder("/Photos");
        int asked = 0;
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
            ++asked;
            return QString();
        }));

        EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
        SetAuthCodeRequester(previous);
        // The token from the file was enough, so the user was not bothered.
        EXPECT_EQ(asked, 0);
        ASSERT_EQ(Fake.Server.RequestsTo("/oauth2/token").size(), 1u);
        EXPECT_EQ(Fake.Server.RequestsTo("/oauth2/token").at(0).Form("refresh_token"), "refresh-1");
        EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");
        EXPECT_FALSE(SettingsText().contains("refresh-1"));
        EXPECT_TRUE(SettingsText().contains("Other=kept"));
        // The token must also be gone from the data lines the engine has loaded, not just from the
        // file.
        EXPECT_FALSE(ScanEngine().ScanSettings().ScanData.join(u'\n').contains("refresh-1"));
        EXPECT_EQ(AppSettings().GetScanData("Dropbox.Settings.Data"), QStringList{"Other=kept"});
    }
}

// Without a store the token serves the run, and the file keeps it until a
// store holds the sign-in: removed, it would be lost for the next run.
TEST_F(CloudSignIn, WithoutAStoreTheEarlierTokenServesTheRunAndStaysInTheFile)
{
    // Each operation fails with the same reason, and that reason has to turn up in the log line
    // checked below.
    struct TBrokenStore final : ICredentialStore
    {
        TCredentialResult Read(const QString&) override { return {false, {}, "no keyring"}; }
        TCredentialResult Write(const QString&, const QString&) override { return {false, {}, "no keyring"}; }
        TCredentialResult Delete(const QString&) override { return {false, {}, "no keyring"}; }
    };
    korvane::test::StartTestLog();
    SetCredentialStore(std::make_shared<TBrokenStore>());
    WriteSettings("[Dropbox.Settings]\nClientId=appkey\nClientSecret=appsecret\n[Dropbox.Settings.Data]\nToken=refresh-1\n");
    ScanEngine().ScanSettings().SetScanData(AppSettings().GetScanData("Dropbox.Settings.Data"));
    Api->SignIn().SetScanLink(EngineLink);
    Fake.AddFolder("/Photos");

    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    EXPECT_TRUE(SettingsText().contains("Token=refresh-1"));
    // The loaded data lines lose the token even though the file keeps it; the two are handled
    // apart.
    EXPECT_FALSE(ScanEngine().ScanSettings().ScanData.join(u'\n').contains("refresh-1"));
    const QString log = korvane::test::TestLogText();
    EXPECT_TRUE(log.contains("stays there while no credential store takes it (no keyring)")) << log.toStdString();
    EXPECT_FALSE(log.contains("refresh-1")) << "the token reached the log";

    // Stale again later in the run: the same token refreshes it.
    Fake.Server.ClearRequests();
    // An expiry of Now is inside the margin, so the next call needs a refresh. As no store ever
    // took the token, this shows that the run can still get at it.
    Api->SignIn().Authenticator()->SetAccessTokenExpiry(Now);
    Fake.AddFolder("/Music");
    EXPECT_TRUE(Api->GetMetadata("Dropbox/Music").Valid);
    ASSERT_EQ(Fake.Server.RequestsTo("/oauth2/token").size(), 1u);
    EXPECT_EQ(Fake.Server.RequestsTo("/oauth2/token")[0].Form("refresh_token"), "refresh-1");
    EXPECT_TRUE(SettingsText().contains("Token=refresh-1"));
}

// A refresh that fails in transport (or the service is down) says nothing
// about the token: it stays in the file, untried, and moves once the service
// takes it. Only a refusal takes it out without a store holding it.
TEST_F(CloudSignIn, TheEarlierTokenLeavesTheFileOnlyOnceStoredOrRefused)
{
    const struct
    {
        const char* Name;
        bool Unreachable;  // else the token endpoint answers with Token
        std::optional<TFakeAnswer> Token;
        bool Refused;
    } cases[] = {
        {"no answer", true, std::nullopt, false},
        {"unavailable", false, ThrottledAnswer(503, "1"), false},
        {"refused", false, TFakeAnswer::Json({{"error", "invalid_grant"}}, 400), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TPacerScope pacing;
        // Written again for each case, since the token may have been taken out of the file by the
        // case before.
        WriteSettings("[Dropbox.Settings]\nClientId=appkey\nClientSecret=appsecret\n"
                      "[Dropbox.Settings.Data]\nToken=refresh-1\nOther=kept\n");
        ScanEngine().ScanSettings().SetScanData(AppSettings().GetScanData("Dropbox.Settings.Data"));
        Store->Delete("Dropbox");
        Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(c.Unreachable ? ClosedAddress() : Fake.Base()),
                                            [this] { return Now; });
        Api->SignIn().SetScanLink(EngineLink);
        // Replaces the answers of the token endpoint alone; with nullopt the fake answers by
        // itself. In the "no answer" case it is never called, because the client points to an
        // address where nothing listens.
        Fake.Override = [&c](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
            if (ARequest.Path == QLatin1String("/oauth2/token"))
                return c.Token;
            return std::nullopt;
        };
        int asked = 0;
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
            ++asked;
            return QString();
        }));

        EXPECT_FALSE(Api->GetMetadata("Dropbox/Photos").Valid);
        SetAuthCodeRequester(previous);
        // From here on the fake gives its own answers again, which the second half of the loop
        // relies on.
        Fake.Override = {};

        // A refused token asks for a new sign-in; otherwise the service
        // said nothing about the token, and nobody is asked.
        EXPECT_EQ(asked, c.Refused ? 1 : 0);
        EXPECT_TRUE(Store->Read("Dropbox").Value.isEmpty());
        EXPECT_EQ(SettingsText().contains("Token=refresh-1"), !c.Refused) << SettingsText().toStdString();
        EXPECT_TRUE(SettingsText().contains("Other=kept"));
        // Holds in all three cases, also where the token stays in the file.
        EXPECT_FALSE(ScanEngine().ScanSettings().ScanData.join(u'\n').contains("refresh-1"));
        // After a refusal no token is left anywhere, so there is nothing to try again.
        if (c.Refused)
            continue;

        // The service answers again: the token kept in the file signs in.
        Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
        Fake.AddFolder("/Photos");
        // Neither the store nor the data lines hold a token at this point, as checked above, so
        // the file is the only place this sign-in can get one from.
        EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
        EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");
        EXPECT_FALSE(SettingsText().contains("refresh-1"));
    }
}

TEST_F(CloudSignIn, TheInteractiveSignInUsesPKCEAndStoresTheRefreshToken)
{
    QString opened;
    QString service;
    // Keeps the address the user would be sent to, so that it can be compared with the token
    // request that follows.
    const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString& AUrl, const QString& AService) {
        opened = AUrl;
        service = AService;
        return QStringLiteral("the-code");
    }));
    Fake.AddFolder("/Photos");

    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    SetAuthCodeRequester(previous);

    EXPECT_EQ(service, "Dropbox");
    // The address is checked as text from both ends, leaving only the challenge open, which
    // differs for each sign-in. The order of the parameters is therefore fixed by this test.
    EXPECT_TRUE(opened.startsWith(Fake.Base() + "/oauth2/authorize?response_type=code&client_id=appkey&code_challenge="))
        << opened.toStdString();
    EXPECT_TRUE(opened.endsWith("&code_challenge_method=S256&token_access_type=offline")) << opened.toStdString();
    // No redirect is asked for, as the user copies the code and pastes it.
    EXPECT_FALSE(opened.contains("redirect_uri"));
    const TFakeRequest exchange = Fake.Server.RequestsTo("/oauth2/token").at(0);
    EXPECT_EQ(exchange.Form("grant_type"), "authorization_code");
    EXPECT_EQ(exchange.Form("code"), "the-code");
    // The page's address carries only the challenge, the exchange the verifier behind it. Hashing
    // that verifier must give the challenge, or the service could not tell that both come from the
    // same client.
    EXPECT_EQ(PKCEChallenge(exchange.Form("code_verifier")), QueryValue(opened, "code_challenge"));
    EXPECT_EQ(Store->Read("Dropbox").Value, "refresh-1");
    // A code is good for one exchange, so it must not stay behind for the next sign-in.
    EXPECT_TRUE(Api->SignIn().Authenticator()->AuthCode().isEmpty());
}

TEST_F(CloudSignIn, CancelOrAWrongCodeSendsNothing)
{
    for (const QString& code : {QString(), QStringLiteral("wrong")}) {
        Fake.Server.ClearRequests();
        const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) { return code; }));
        EXPECT_FALSE(Api->GetMetadata("Dropbox/Photos").Valid);
        EXPECT_TRUE(Api->GetFiles("Dropbox").empty());
        SetAuthCodeRequester(previous);
        EXPECT_TRUE(Fake.Server.RequestsTo("/2/files/get_metadata").empty());
        // GetMetadata and GetFiles each start a sign-in of their own. A wrong code is sent to the
        // token endpoint both times, giving two requests; a cancel gives no code to send, so there
        // are none.
        EXPECT_EQ(Fake.Server.RequestsTo("/oauth2/token").size(), code.isEmpty() ? 0u : 2u);
        EXPECT_TRUE(Store->Read("Dropbox").Value.isEmpty());
    }
}

TEST_F(CloudSignIn, AnExpiryThatIsNoWholeNumberMakesTheTokenStaleAtOnce)
{
    // One text, one fraction and one negative number. The access token itself is still taken, but
    // without a valid expiry, so it counts as stale.
    for (const QJsonValue& expires : {QJsonValue("soon"), QJsonValue(1.5), QJsonValue(-3)}) {
        TRESTResponse answer;
        answer.RawBytes = QJsonDocument(QJsonObject{{"access_token", "a"}, {"expires_in", expires}}).toJson();
        Api->SignIn().Authenticator()->ApplyTokenAnswer(answer);
        EXPECT_EQ(Api->SignIn().Authenticator()->AccessToken(), "a");
        EXPECT_FALSE(Api->SignIn().Authenticator()->AccessTokenExpiry().isValid());
        EXPECT_FALSE(Api->SignIn().IsTokenValid());
    }
}

TEST_F(CloudSignIn, AnExpiryOutOfRangeMakesTheTokenStaleAtOnce)
{
    struct TCase
    {
        const char* ExpiresIn;  // JSON text
        qint64 Seconds;         // -1: expired
    };
    // Digits count as a number or as a string, and 3600.0 passes as whole. Zero gives an expiry of
    // Now: a valid time, though already past use. Refused are negative values, values too large
    // for a date (315360000000 seconds are 10000 years), the string "1e3" and anything that is
    // neither number nor string, null included.
    const TCase cases[] = {
        {"3600", 3600}, {"\"3600\"", 3600}, {"3600.0", 3600}, {"0", 0},
        {"-1", -1}, {"\"-1\"", -1}, {"-9223372036854775808", -1},
        {"9223372036854775807", -1}, {"\"9223372036854775807\"", -1}, {"99999999999999999999", -1},
        {"\"99999999999999999999\"", -1}, {"1e300", -1}, {"\"1e3\"", -1}, {"315360000000", -1},
        {"true", -1}, {"null", -1}, {"{}", -1}, {"[3600]", -1},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ExpiresIn);
        TRESTResponse answer;
        // Put together as raw text because a QJsonValue could not carry a number like
        // 99999999999999999999 unchanged.
        answer.RawBytes = QByteArray(R"({"access_token":"a","expires_in":)") + c.ExpiresIn + "}";
        auto& auth = *Api->SignIn().Authenticator();
        // Starts from an expiry two hours ahead, so an answer that failed to clear it would leave
        // the token looking valid.
        auth.SetAccessTokenExpiry(Now.addSecs(7200));
        auth.ApplyTokenAnswer(answer);
        EXPECT_EQ(auth.AccessToken(), "a");
        if (c.Seconds < 0) {
            EXPECT_FALSE(auth.AccessTokenExpiry().isValid());
            EXPECT_FALSE(Api->SignIn().IsTokenValid());
        } else {
            EXPECT_EQ(auth.AccessTokenExpiry(), Now.addSecs(c.Seconds));
        }
    }
}

// "expires_in" is optional: a token given without it is used until the
// service refuses it, and then refreshed once.
TEST_F(CloudSignIn, ATokenWithoutALifetimeIsUsedUntilTheServiceRefusesIt)
{
    Store->Write("Dropbox", "refresh-1");
    for (const char* folder : {"/Photos", "/Music", "/Video"})
        Fake.AddFolder(folder);
    int issued = 0;
    Fake.Override = [&](const TFakeRequest& ARequest) -> std::optional<TFakeAnswer> {
        if (ARequest.Path != QLatin1String("/oauth2/token"))
            return std::nullopt;
        const QString access = "lasting-" + QString::number(++issued);
        // The fake did not issue this token itself, so it has to be told to accept it; otherwise
        // the first request would already end in a refusal.
        Fake.AccessTokens.insert(access);
        return TFakeAnswer::Json({{"access_token", access}, {"token_type", "bearer"}});
    };

    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    EXPECT_TRUE(Api->SignIn().IsTokenValid());
    EXPECT_EQ(issued, 1);
    // Days later it still serves.
    Now = Now.addDays(10);
    EXPECT_TRUE(Api->GetMetadata("Dropbox/Music").Valid);
    // No new token was asked for, although ten days have gone by.
    EXPECT_EQ(issued, 1);
    // Refused by the service: one refresh, and the request is sent again.
    Fake.AccessTokens.remove("lasting-1");
    Fake.Server.ClearRequests();
    EXPECT_TRUE(Api->GetMetadata("Dropbox/Video").Valid);
    EXPECT_EQ(issued, 2);
    const std::vector<TFakeRequest> asked = Fake.Server.RequestsTo("/2/files/get_metadata");
    // The first request went out with "lasting-1" and was refused, the second is the repeat with
    // the new token.
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].Header("Authorization"), "Bearer lasting-2");

    // A token with a lifetime after one without keeps to it.
    Fake.Override = {};
    // Emptying the access token makes it invalid, which forces the refresh. With the override gone
    // the fake's own answer sets a lifetime, and the mark of having none must go.
    Api->SignIn().Authenticator()->SetAccessToken(QString());
    EXPECT_TRUE(Api->SignIn().TryAuthenticate(nullptr, false));
    EXPECT_FALSE(Api->SignIn().Authenticator()->AccessTokenHasNoLifetime());
    EXPECT_EQ(Api->SignIn().Authenticator()->AccessTokenExpiry(), Now.addSecs(14400));
}

TEST(CloudTokenRequests, ARedirectToAnotherOriginCarriesNoSecretThere)
{
    // Would hand out a token if asked, so a client that followed the redirect would end up with
    // "stolen" and fail the last check below.
    TFakeCloudServer other([](const TFakeRequest&) {
        return TFakeAnswer::Json({{"access_token", "stolen"}, {"expires_in", 3600}});
    });
    // These two statuses tell a client to repeat the request with the same method and body, so
    // following one would send the form, with its token or code, to the other server.
    for (const int status : {307, 308}) {
        // The client secret goes either into the header or into the form, and neither may travel
        // along.
        for (const bool basic : {true, false}) {
            SCOPED_TRACE(std::to_string(status) + (basic ? " basic" : " form"));
            TFakeCloudServer origin([&](const TFakeRequest&) {
                TFakeAnswer answer = TFakeAnswer::Text("", status);
                answer.Headers.append({"Location", (other.Base() + "/token").toLatin1()});
                return answer;
            });
            TOAuth2Endpoints endpoints;
            endpoints.AccessTokenEndpoint = origin.Base() + "/token";
            endpoints.ClientID = "client";
            endpoints.ClientSecret = "s3cret";
            TCloudSignInConfig config;
            config.ServiceName = config.StoreKey = "Dropbox";
            config.BasicClientAuth = basic;
            TCloudSignIn signIn(config, endpoints);
            // Token and code are set directly, so neither a store nor a dialog is involved.
            signIn.Authenticator()->SetRefreshToken("refresh-1");
            EXPECT_THROW(signIn.RefreshAccessToken(), ERESTError);
            signIn.Authenticator()->SetAuthCode("the-code");
            EXPECT_THROW(signIn.ExchangeAuthCode(), ERESTError);
            // One request for the refresh and one for the exchange: a redirect is a failure and is
            // not tried again.
            EXPECT_EQ(origin.Requests().size(), 2u);
            EXPECT_TRUE(other.Requests().empty()) << "a token request reached the other origin";
            EXPECT_TRUE(signIn.Authenticator()->AccessToken().isEmpty());
        }
    }
}

TEST_F(CloudSignIn, AThrottledTokenRequestWaitsAndIsAskedAgain)
{
    TPacerScope pacing;
    Store->Write("Dropbox", "refresh-1");
    Fake.AddFolder("/Photos");
    // Only the first token request is answered with 429 and a wait of 5 seconds; the next one gets
    // the fake's own answer. That makes two requests and a single recorded wait of 5.
    Fake.Override = ThrottleOnce([](const TFakeRequest& ARequest) { return ARequest.Path == QLatin1String("/oauth2/token"); },
                                 429, "5");
    EXPECT_TRUE(Api->GetMetadata("Dropbox/Photos").Valid);
    EXPECT_EQ(Fake.Server.RequestsTo("/oauth2/token").size(), 2u);
    EXPECT_EQ(pacing.Pacer->Waits, std::vector<qint64>{5});
    EXPECT_EQ(Api->SignIn().Authenticator()->AccessToken(), "access-1");
}

TEST(OAuth2Dialog, TheBrowserAddressAsksForOfflineAccessOnlyWhereItDoesNotYet)
{
    // The offline parameters go in just before redirect_uri. An address that already has an access
    // type keeps it, even "online" or Dropbox's token_access_type, and one without redirect_uri is
    // left as it is.
    const std::pair<QString, QString> cases[] = {
        {"https://a/x?response_type=code&redirect_uri=r", "https://a/x?response_type=code&prompt=consent&access_type=offline&redirect_uri=r"},
        {"https://a/x?response_type=code&token_access_type=offline", "https://a/x?response_type=code&token_access_type=offline"},
        {"https://a/x?access_type=online&redirect_uri=r", "https://a/x?access_type=online&redirect_uri=r"},
        {"https://a/x?response_type=code", "https://a/x?response_type=code"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(AuthorizationAddressForBrowser(in), out);
}

TEST(OAuth2Dialog, PKCEChallengeIsTheBase64UrlSha256OfTheVerifier)
{
    // The example of the PKCE standard (RFC 7636, appendix B).
    EXPECT_EQ(PKCEChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const QString verifier = NewPKCEVerifier();
    // 64 characters lie within the 43 to 128 that PKCE allows, and two calls in a row must not
    // give the same verifier.
    EXPECT_EQ(verifier.size(), 64);
    EXPECT_NE(verifier, NewPKCEVerifier());
}

TEST_F(CloudSignIn, AWorkerWaitsForTheDialogWithoutHoldingALockTheMainThreadNeeds)
{
    Fake.AddFolder("/Photos");
    Fake.AddFile("/Photos/a.jpg", 1, "H");
    bool onMainThread = false;
    const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
        // The sign-in starts on the worker, but the dialog has to run on the main thread.
        onMainThread = IsMainThread();
        // The window keeps using the client while the dialog is open.
        Api->GetImageIndex("Dropbox/Photos");
        QStringList children;
        Api->GetChildren("Dropbox", &children);
        // These calls come from the main thread while the worker waits for the dialog's answer. If
        // the worker held a lock of the client meanwhile, each side would wait for the other and
        // the test would hang.
        Api->ClearCaches();
        return QStringLiteral("the-code");
    }));
    std::atomic<bool> done{false};
    std::vector<TDropboxMetadata> files;
    std::thread worker([&] {
        files = Api->GetFiles("Dropbox/Photos");
        done = true;
    });
    // The main thread has to keep handling events here, for the dialog and for the fake's answers;
    // a bare join would block both. The join afterwards also makes it sound to read files.
    WaitWithEvents([&] { return done.load(); });
    worker.join();
    SetAuthCodeRequester(previous);
    EXPECT_TRUE(onMainThread);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].Name, "a.jpg");
}

// The warning itself is shown by the window's message dialog, which the user
// interface's start-up wires in (its own test answers that dialog).
TEST_F(CloudSignIn, WithoutAnApplicationKeyNoPageOpensAndTheLogSaysWhatIsMissing)
{
    korvane::test::StartTestLog();
    // ClientSecret is there but ClientId is not, so the log has to name the missing entry and its
    // section.
    WriteSettings("[Dropbox.Settings]\nClientSecret=appsecret\n");
    Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
    bool opened = false;
    const TAuthCodeRequester previous = SetAuthCodeRequester(PastingUser([&](const QString&, const QString&) {
        opened = true;
        return QStringLiteral("the-code");
    }));

    EXPECT_FALSE(Api->GetMetadata("Dropbox/Photos").Valid);
    SetAuthCodeRequester(previous);

    EXPECT_FALSE(opened);
    EXPECT_TRUE(korvane::test::TestLogText().contains("set ClientId in the [Dropbox.Settings] section"));
    // Not even the token endpoint was asked: the sign-in stops before anything is sent.
    EXPECT_TRUE(Fake.Server.Requests().empty());
}

TEST(CloudSignInOfEachService, OnlyARefusalForgetsTheStoredSignIn)
{
    // This test has no fixture to set up the file, so it writes the sections of all three services
    // itself and removes the file at the end.
    korvane::test::WriteFile(DefaultSettingsFilePath(),
                             "[Dropbox.Settings]\nClientId=appkey\nClientSecret=appsecret\n"
                             "[OneDrive.Settings]\nClientId=11111111-2222-3333-4444-555555555555\n"
                             "[GoogleDrive.Settings]\nClientId=client\n");
    InstallCloudSettings(CloudSettingsOf(AppSettings()));  // as the start-up does
    // Empties the engine's data lines, so that no token left there by an earlier test can sign in.
    ScanEngine().ScanSettings().SetScanData({});
    {
        SCOPED_TRACE("Dropbox");
        ExpectOnlyARefusalForgets<TFakeDropbox, TDropBoxAPI, TDropboxHosts>("Dropbox");
    }
    {
        SCOPED_TRACE("OneDrive");
        ExpectOnlyARefusalForgets<TFakeOneDrive, TOneDriveAPI, TOneDriveHosts>("OneDrive");
    }
    {
        SCOPED_TRACE("Google Drive");
        // The store key has a space, unlike the settings section GoogleDrive.Settings; the two
        // names are separate.
        ExpectOnlyARefusalForgets<TFakeGoogleDrive, TGoogleDriveAPI, TGoogleDriveHosts>("Google Drive");
    }
    QFile::remove(DefaultSettingsFilePath());
}
