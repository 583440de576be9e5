#pragma once

// A Dropbox client on the fake service with an in-memory credential store, a
// settings file with client credentials and a clock the test sets.

#include "uCloudSettings.h"
#include "Common.CredentialStore.h"
#include "FakeDropbox.h"
#include "TestEnvironment.h"
#include "Common.Settings.h"
#include "uAppSettings.h"
#include "uCloudSignIn.h"
#include "uOAuth2.Authenticator.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.DropBox.API.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTimeZone>

namespace cloud_test {

class TDropboxFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FPreviousStore = SetCredentialStore(Store);
        InstallCloudSettings(CloudSettingsOf(AppSettings()));  // as the start-up does
        FPreviousRequester = SetAuthCodeRequester({});
        WriteSettings("[Dropbox.Settings]\nClientId=appkey\nClientSecret=appsecret\n");
        ScanEngine().ScanSettings().SetScanData({});
        Api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(Fake.Base()), [this] { return Now; });
    }
    void TearDown() override
    {
        SetCredentialStore(FPreviousStore);
        SetAuthCodeRequester(FPreviousRequester);
        ScanEngine().ScanSettings().SetScanData({});
        QFile::remove(DefaultSettingsFilePath());
    }

    // A client that is signed in with a fresh access token.
    void SignedIn()
    {
        Api->SignIn().Authenticator()->SetAccessToken("access-0");
        Api->SignIn().Authenticator()->SetAccessTokenExpiry(Now.addSecs(4 * 3600));
    }
    static void WriteSettings(const QString& AText)
    {
        korvane::test::WriteFile(DefaultSettingsFilePath(), QByteArray("\xEF\xBB\xBF", 3) + AText.toUtf8());
    }
    static QString SettingsText() { return QString::fromUtf8(korvane::test::ReadFile(DefaultSettingsFilePath())); }

    QDateTime Now = QDateTime(QDate(2026, 5, 1), QTime(12, 0), Qt::UTC);
    std::shared_ptr<TMemoryCredentialStore> Store = std::make_shared<TMemoryCredentialStore>();
    TFakeDropbox Fake;
    std::unique_ptr<TDropBoxAPI> Api;
    // What a scanner the application's engine runs lends its client.
    const std::shared_ptr<const TCloudScanLink> EngineLink =
        std::make_shared<const TCloudScanLink>(TCloudScanLink{ScanEngine()});

private:
    std::shared_ptr<ICredentialStore> FPreviousStore;
    TAuthCodeRequester FPreviousRequester;
};

} // namespace cloud_test
