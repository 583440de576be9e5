// A cloud scan whose service cannot be reached, started from the main window
// as a user starts it: step 2 says the scan failed and why, never that it is
// complete, and the last scan file is not replaced by an empty one.

#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "qvlMain.h"
#include "qvlScanFile.h"
#include "uAppSettings.h"
#include "uScanEngine.h"
#include "uScanner.Cloud.DropBox.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTcpServer>
#include <QTest>

#include <gtest/gtest.h>

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// An address where nothing listens: the port of a server that was closed.
QString ClosedAddress()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

class WindowScanFailureTest : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    void PrepareSettings() override
    {
        RegisterCloudScanModes(ScanEngine());
        auto api = std::make_unique<TDropBoxAPI>(TDropboxHosts::OnOneBase(ClosedAddress()));
        api->SignIn().Authenticator()->SetAccessToken("access-0");
        api->SignIn().Authenticator()->SetAccessTokenExpiry(QDateTime::currentDateTimeUtc().addSecs(3600));
        InstallDropBoxAPI(std::move(api));
        AppSettings().SaveFolders({"Dropbox/Photos"}, "Dropbox.Settings", "IncludeFolders");
        // The last scan is saved after every scan; an earlier one lies there.
        const QString results = MakeTempFolder(QStringLiteral("results"));
        AppSettings().SetSaveResultsDirectory(results);
        AppSettings().SetAutoSaveResults(true);
        LastScan = results + "/" + QLatin1String(LastScanFileName);
        WriteFile(LastScan, "the scan before");
    }
    void TearDown() override
    {
        TSampleTreeWindowTest::TearDown();
        AppSettings().SetAutoSaveResults(false);
        AppSettings().SetScanMode(cmSHA256);
        InstallDropBoxAPI(nullptr);
    }

    QString LastScan;
};

} // namespace

TEST_F(WindowScanFailureTest, StepTwoSaysTheScanFailedNamingTheServiceAndTheReason)
{
    AppSettings().SetScanMode(cmDropBox);
    ASSERT_EQ(Control<QListWidget>("lbInclude")->count(), 1);
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    WaitForTheScan();

    EXPECT_EQ(Control<QLabel>("txtScanComplete")->text(), "Scan failed!");
    const QString why = Control<QLabel>("txtScanCompleteHeader")->text();
    EXPECT_TRUE(why.startsWith("Korvane could not finish its scan:\nDropbox: ")) << why.toStdString();
    EXPECT_TRUE(why.contains("Connection refused")) << why.toStdString();
    const QString bottom = Control<QLabel>("txtSummaryBottom")->text();
    EXPECT_TRUE(bottom.startsWith("No results are shown")) << bottom.toStdString();
    EXPECT_EQ(ReadFile(LastScan), "the scan before");
    EXPECT_TRUE(ScanEngine().Results().Files().empty());
}
