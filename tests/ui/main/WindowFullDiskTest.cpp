// A scan whose end cannot write what it keeps (the hash cache, the last scan
// file) on a full disk, run from the main window as a user runs it: the
// summary says what was not saved and the system's reason, and the last
// scan file saved before stays as it was.

#include "ScanWindowTestSupport.h"
#include "TestEnvironment.h"
#include "TestMounts.h"
#include "QtTestPrinters.h"
#include "qvlMain.h"
#include "qvlScanFile.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uAppRuntime.h"
#include "uScanEngine.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

using korvane::test::MakeTempFolder;
using korvane::test::ReadFile;
using korvane::test::WriteFile;

namespace {

// Writes to AFolder's disk until nothing more fits.
void FillDisk(const QString& AFolder)
{
    QFile filler(AFolder + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
}

class WindowFullDiskTest : public korvane::test::TSampleTreeWindowTest<>
{
protected:
    void SetUp() override
    {
        if (!Disk.Active())
            GTEST_SKIP() << "mounts are refused here: " << Disk.Refusal();
        TSampleTreeWindowTest::SetUp();
    }
    void PrepareSettings() override
    {
        AppSettings().SetSkipStep2(false);
        AppSettings().SetCacheFileInfo(true);
        // The cache and the results folder on the small disk, an earlier
        // last scan in place, then the disk full.
        AppDataModule().SetDatabase(DiskFolder + QStringLiteral("/Korvane.data"));
        AppSettings().SetSaveResultsDirectory(DiskFolder + QStringLiteral("/results"));
        AppSettings().SetAutoSaveResults(true);
        LastScan = DiskFolder + QStringLiteral("/results/") + QLatin1String(LastScanFileName);
        WriteFile(LastScan, "the scan before");
        FillDisk(DiskFolder);
    }
    void TearDown() override
    {
        TSampleTreeWindowTest::TearDown();
        AppSettings().SetAutoSaveResults(false);
        AppDataModule().SetDatabase(QDir(GetAppDataFolder()).filePath(TAppDataModule::DatabaseFileName()));
    }

    QString NotSaved() const { return Control<QLabel>("txtNotSaved")->text(); }

    const QString DiskFolder = MakeTempFolder(QStringLiteral("disk"));
    const korvane::test::TTestMount Disk{QStringLiteral("tmpfs"), DiskFolder, "tmpfs", 0, QStringLiteral("size=256k")};
    QString LastScan;
};

} // namespace

TEST_F(WindowFullDiskTest, TheSummarySaysTheCacheAndTheLastScanWereNotSavedAndWhy)
{
    ScanTheTree();
    // The cache is written after the results stand: its word comes late.
    ASSERT_TRUE(QTest::qWaitFor([&] { return NotSaved().contains(QStringLiteral("hash cache")); }, 10000))
        << NotSaved().toStdString() << LogTail();
    auto* notSaved = Control<QLabel>("txtNotSaved");
    EXPECT_TRUE(notSaved->isVisible());
    const QStringList lines = NotSaved().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2) << NotSaved().toStdString();
    EXPECT_EQ(lines[0], QStringLiteral("The file hash cache was not saved: No space left on device (database or disk "
                                       "is full)"));
    EXPECT_EQ(lines[1], QStringLiteral("This scan was not saved as the last scan (the one saved before is kept): "
                                       "Cannot write \"%1\": No space left on device")
                            .arg(LastScan));
    EXPECT_EQ(ReadFile(LastScan), "the scan before");
    EXPECT_FALSE(ScanEngine().Results().Files().empty());
    EXPECT_TRUE(QString::fromStdString(LogTail())
                    .contains(QStringLiteral("Could not save file hash: No space left on device")));
}

// Straight to the results: the notes under the grid say it, the late word
// of the cache too.
TEST_F(WindowFullDiskTest, WithStepTwoSkippedTheResultsSayWhatWasNotSaved)
{
    AppSettings().SetSkipStep2(true);
    ScanToResults();
    auto* notSaved = Control<QLabel>("txtResultsNotSaved");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notSaved->text().contains(QStringLiteral("hash cache")); }, 10000))
        << notSaved->text().toStdString() << LogTail();
    EXPECT_EQ(Form->CurrentStep(), 3);
    EXPECT_TRUE(notSaved->isVisible());
    EXPECT_EQ(notSaved->text().split(QLatin1Char('\n')), NotSaved().split(QLatin1Char('\n')));
    EXPECT_TRUE(notSaved->text().contains(QStringLiteral("No space left on device")));
    EXPECT_TRUE(notSaved->text().contains(QStringLiteral("This scan was not saved as the last scan")));
}

TEST_F(WindowFullDiskTest, AStoppedScanSaysTheCacheWasNotSavedToo)
{
    // Stopped in the pause that opens the comparison: every hash is made.
    ScanEngine().SetPhasePause(std::chrono::milliseconds(300));
    TMessageManager::DefaultManager().SendMessage(nullptr, TExternalStringMessage(Root));
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([] { return ScanEngine().Status() == ssComparing; }, 20000)) << LogTail();
    QTest::mouseClick(Control<QPushButton>("btnStartScan"), Qt::LeftButton);
    WaitForTheScan();
    ScanEngine().SetPhasePause(std::chrono::milliseconds(0));
    ASSERT_TRUE(QTest::qWaitFor([&] { return NotSaved().contains(QStringLiteral("hash cache")); }, 10000))
        << NotSaved().toStdString() << LogTail();
    EXPECT_TRUE(Control<QLabel>("txtScanComplete")->text().contains(QStringLiteral("stopped")))
        << Control<QLabel>("txtScanComplete")->text().toStdString();
}
