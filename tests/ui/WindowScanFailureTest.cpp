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

#include <QApplication>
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

class WindowScanFailureTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AppSettings().ResetToDefaults(false);
        korvane::test::PrepareScanWindowSettings();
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
        Form.reset();
        AppSettings().SetScanMode(cmSHA256);
        InstallDropBoxAPI(nullptr);
    }

    QString LastScan;
    std::unique_ptr<TfmMain> Form;
};

} // namespace

TEST_F(WindowScanFailureTest, StepTwoSaysTheScanFailedNamingTheServiceAndTheReason)
{
    Form = korvane::test::ShowMainWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get()));
    AppSettings().SetScanMode(cmDropBox);
    auto* include = Form->findChild<QListWidget*>(QStringLiteral("lbInclude"));
    ASSERT_NE(include, nullptr);
    ASSERT_EQ(include->count(), 1);

    QTest::mouseClick(Form->findChild<QPushButton*>(QStringLiteral("btnStartScan")), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return ScanEngine().Status() == ssFinished && !ScanEngine().IsScanThreadRunning()
                   && Form->CurrentStep() == 2;
        },
        20000));
    QApplication::processEvents();

    const auto text = [&](const char* AName) {
        const auto* label = Form->findChild<QLabel*>(QString::fromLatin1(AName));
        EXPECT_NE(label, nullptr) << AName;
        return label ? label->text() : QString();
    };
    EXPECT_EQ(text("txtScanComplete"), "Scan failed!");
    const QString why = text("txtScanCompleteHeader");
    EXPECT_TRUE(why.startsWith("Korvane could not finish its scan:\nDropbox: ")) << why.toStdString();
    EXPECT_TRUE(why.contains("Connection refused")) << why.toStdString();
    EXPECT_TRUE(text("txtSummaryBottom").startsWith("No results are shown")) << text("txtSummaryBottom").toStdString();
    EXPECT_EQ(ReadFile(LastScan), "the scan before");
    EXPECT_TRUE(ScanEngine().Files().empty());
}
