// What a scan leaves out, end to end: damaged archives, members of invalid
// names, pictures that do not decode or decode with damage, recordings no
// stream can be made of, and a compared folder inside a master. Each is said
// once in the log and counted once, under the words of its line, in the one
// count of skipped entries, scan after scan (the second from the hash cache).

#include "DamagedInputs.h"
#include "EndToEndTestSupport.h"

#include "uAppData.h"
#include "uAppSettings.h"

#include <QScopeGuard>
#include <gtest/gtest.h>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// The settings a user has: the hash cache on.
class EndToEndLeftOut : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);
    }
    void TearDown() override { AppSettings().SetScanArchives(false); }
};

int Occurrences(const QString& AText, const QString& AWhat)
{
    return static_cast<int>(AText.count(AWhat));
}

} // namespace

TEST_F(EndToEndLeftOut, EachDamagedInputIsSaidAndCountedOnceInTheWordsOfItsLogLine)
{
    for (const korvane::test::TDamagedInput& c : korvane::test::DamagedInputs()) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree(QString::fromLatin1(c.Name));
        for (const auto& [name, content] : c.Files)
            WriteFile(root + u'/' + name, content);
        AppSettings().SetScanArchives(c.Archives);
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run == 0 ? "first scan" : "second scan, from the hash cache");
            StartLog();
            RunScan(c.Mode, {root});
            EXPECT_EQ(Groups(root), c.Groups);
            const TScanLeftOut leftOut = ScanEngine().LeftOut();
            EXPECT_TRUE(leftOut.Folders.empty());
            ASSERT_EQ(leftOut.Causes.size(), 1u);
            EXPECT_EQ(leftOut.Causes[0].Cause, c.Cause);
            EXPECT_EQ(leftOut.Causes[0].Count, 1);
            EXPECT_EQ(ScanEngine().SkippedCount(), 1);
            EXPECT_EQ(LogLinesWith(c.LogLine(root)).size(), 1) << LogText().toStdString();
            AppDataModule().Flush();
        }
    }
}

// A recording no stream can be made of is read twice in a music scan, for
// its fingerprint and for its tags: said and counted once all the same.
TEST_F(EndToEndLeftOut, ARecordingThatCannotBeDecodedIsSaidAndCountedOnce)
{
    UseMusicFingerprints();
    const auto tagsAgain = qScopeGuard([] {
        TScanSettings settings = AppSettings().ScanSettings();
        TMusicScanInfo music = settings.MusicScanInfo();
        music.SetUseFingerprint(false);
        settings.SetMusicScanInfo(music);
        AppSettings().SetScanSettings(settings);
    });
    const QString root = MakeTree(QStringLiteral("music"));
    WriteFile(root + "/noise.mp3", QByteArray(5000, 'n'));
    WriteFile(root + "/other.mp3", QByteArray(6000, 'o'));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first scan" : "second scan, from the hash cache");
        StartLog();
        RunScan(cmMusic, {root});
        const QString log = LogText();
        EXPECT_EQ(Occurrences(log, QStringLiteral("File stream error")), 2) << log.toStdString();
        for (const char* name : {"/noise.mp3", "/other.mp3"})
            EXPECT_EQ(LogLinesWith(root + QLatin1String(name)).filter(QStringLiteral("File stream error")).size(), 1)
                << name;
        const TScanLeftOut leftOut = ScanEngine().LeftOut();
        ASSERT_EQ(leftOut.Causes.size(), 1u);
        EXPECT_EQ(leftOut.Causes[0].Cause, "File stream error");
        EXPECT_EQ(leftOut.Causes[0].Count, 2);
        EXPECT_EQ(ScanEngine().SkippedCount(), 2);
        AppDataModule().Flush();
    }
}

// The master folders are walked first: a compared folder the user listed
// inside one (or the same folder) was scanned as a master, and is named so.
TEST_F(EndToEndLeftOut, AComparedFolderInsideAMasterIsNamedAsLyingThere)
{
    const QString root = MakeTree(QStringLiteral("compare"));
    WriteFile(root + "/master/a.txt", "one content\n");
    WriteFile(root + "/master/sub/b.txt", "one content\n");
    WriteFile(root + "/other/c.txt", "one content\n");
    RunScan(cmFolderComparison, {root + "/master/"}, {root + "/master/sub/", root + "/other/", root + "/master/"});
    const TScanLeftOut leftOut = ScanEngine().LeftOut();
    ASSERT_EQ(leftOut.Folders.size(), 2u);
    EXPECT_EQ(leftOut.Folders[0].Path, root + "/master/sub/");
    EXPECT_EQ(leftOut.Folders[0].Reason, "inside a master folder");
    EXPECT_EQ(leftOut.Folders[1].Path, root + "/master/");
    EXPECT_EQ(leftOut.Folders[1].Reason, "also a master folder");
    EXPECT_EQ(LogLinesWith("Folder skipped (inside a master folder): " + root + "/master/sub/").size(), 1);
    EXPECT_EQ(ScanEngine().SkippedCount(), 2);
    // What the compared folder outside the masters holds is compared with them.
    EXPECT_EQ(Groups(root), (TGroups{{"master/a.txt", "master/sub/b.txt", "other/c.txt"}}));
}
