// Whole scans of files changed at the moment they are read: a picture or a
// recording whose place a pipe takes while it is opened for its decoders, a
// small file that another file of its size is renamed over after the
// listing, and a file written to or deleted in the middle of its read. The
// scan never waits at the pipe, groups only the content it listed, and says
// what it left out.

#include "AudioTestSupport.h"
#include "ContentRaces.h"
#include "EndToEndTestSupport.h"
#include "ImageFixtures.h"

#include "uAppData.h"
#include "uAppSettings.h"
#include "uScanner.Filesystem.Music.h"
#include "uScanner.Filesystem.Standard.h"
#include "uScanner.Filesystem.h"
#include "uSmallFileBatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e_test;
using korvane::test::ChangeDuringRead;
using korvane::test::HeldAtPipe;
using korvane::test::TOpenTrap;
using korvane::test::TReadChange;
using korvane::test::TReadTrap;
using korvane::test::WriteFile;

namespace {

// The log entries whose first line holds AText, each with the line after
// it, which holds the reason of a failure.
QStringList LogEntriesWith(const QString& AText)
{
    QStringList found;
    const QStringList lines = LogText().split(QLatin1Char('\n'));
    for (qsizetype i = 0; i < lines.size(); ++i)
        if (lines[i].contains(AText))
            found << lines[i] + QLatin1Char('\n') + lines.value(i + 1);
    return found;
}

// A scanner of the mode that runs AtPass once the engine has analysed its
// files for that pass (true: the preliminary one, before anything is read
// for the hashes; false: the final one, before the media are prepared).
template <typename TBase>
class TStagedScanner final : public TBase
{
public:
    static inline std::function<void()> AtPass;
    static inline bool Preliminary = true;
    bool AnalyzeFiles(TFileList& AFiles, bool APreliminary) override
    {
        const bool marked = TBase::AnalyzeFiles(AFiles, APreliminary);
        if (APreliminary == Preliminary && AtPass)
            std::exchange(AtPass, nullptr)();
        return marked;
    }
};

// Installs the staged scanner for the mode (a scanner is made once per mode
// and process: ctest runs each case in a process of its own).
template <typename TBase>
void InstallStaged(TComparisonMode AMode)
{
    ScanEngine().Registry().AddScanner(AMode, ScannerClass<TStagedScanner<TBase>>());
    ScanEngine().SetScanMode(AMode);
    ASSERT_NE(dynamic_cast<TStagedScanner<TBase>*>(ScanEngine().CurrentScanner()), nullptr)
        << "this case needs a process of its own";
}

// The settings a user has: the hash cache on.
class EndToEndContentRace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PrepareEngine();
        AppSettings().SetCacheFileInfo(true);
    }
};

// ---- A picture or a recording that a pipe replaces while it is opened ---------

enum class TMedia { Picture, Recording };
enum class TMoment { WhileDecoded, BeforeOpened };

struct TMediaCase
{
    const char* Name;
    TMedia Media;
    TMoment Moment;
};

void PrintTo(const TMediaCase& ACase, std::ostream* AOut)
{
    *AOut << ACase.Name;
}

class EndToEndMediaRace : public EndToEndContentRace, public ::testing::WithParamInterface<TMediaCase>
{
};

} // namespace

// Two files of one picture (or recording) in two formats, which only their
// decoders can tell alike. The first scan fills the hash cache; in the
// second, the victim's place is taken by a pipe once its media are about to
// be prepared (after the hashes, from the cache):
// - while the decoders read it (at the second open of its file from then
//   on, which has found the file already): the decoders read the file the
//   scan opened and checked, never the pipe now at its name, and the pair is
//   found as the listing saw it;
// - just before its file is opened: it is not the file the scan listed; it
//   is logged, counted as skipped and left out, and the scan ends.
// The scan is run under a watchdog that opens the pipe for writing should
// the scan wait there, so a reader that waits fails instead of hanging.
TEST_P(EndToEndMediaRace, APipeInTheVictimsPlaceNeverHoldsTheScan)
{
    const TMediaCase& c = GetParam();
    const QString root = MakeTree();
    QString victim;
    TGroups pair;
    TComparisonMode mode = cmStandard;
    QString failure;
    if (c.Media == TMedia::Picture) {
        using namespace korvane::test;
        const QImage scene = ScenePicture(400, 300, 11);
        ASSERT_FALSE(SavePicture(scene, root + "/photo.jpg", "JPEG").isEmpty());
        victim = SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                             root + "/photo-half.png", "PNG");
        ASSERT_FALSE(victim.isEmpty());
        pair = {{"photo-half.png", "photo.jpg"}};
        InstallStaged<TScannerStandard>(cmStandard);
        failure = QStringLiteral("Failed to prepare image ");
    } else {
        using namespace audiotest;
        const QString wav = MakeWav(root + "/melody.wav", MelodyGraph(), 12);
        ASSERT_FALSE(wav.isEmpty());
        victim = Encode(wav, root + "/melody.flac", {"-c:a", "flac"});
        ASSERT_FALSE(victim.isEmpty());
        pair = {{"melody.flac", "melody.wav"}};
        UseMusicFingerprints();
        mode = cmMusic;
        InstallStaged<TScannerMusic>(cmMusic);
        failure = QStringLiteral("Failed to prepare recording ");
    }
    if (::testing::Test::HasFatalFailure())
        return;
    using TStagedStandard = TStagedScanner<TScannerStandard>;
    using TStagedMusic = TStagedScanner<TScannerMusic>;
    const auto stage = [&](std::function<void()> AAction) {
        TStagedStandard::Preliminary = TStagedMusic::Preliminary = false;
        (c.Media == TMedia::Picture ? TStagedStandard::AtPass : TStagedMusic::AtPass) = std::move(AAction);
    };

    RunScan(mode, {root});
    ASSERT_EQ(Groups(root), pair);
    AppDataModule().Flush();

    const QByteArray native = QFile::encodeName(victim);
    const auto putPipe = [&native] {
        ASSERT_EQ(::unlink(native.constData()), 0);
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    };
    if (c.Moment == TMoment::WhileDecoded) {
        std::atomic<int> opens{-1};
        auto trap = std::make_unique<TOpenTrap>(victim, [&opens, &putPipe](int) {
            if (opens.load() >= 0 && ++opens == 2)
                putPipe();
        });
        if (!trap->Available())
            GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";
        stage([&opens] { opens = 0; });
        const bool held = HeldAtPipe(victim, [&] { RunScan(mode, {root}); });
        EXPECT_FALSE(held) << "the scan waited at the pipe that took the file's place";
        EXPECT_GE(opens.load(), 1);
        trap.reset();
        EXPECT_EQ(Groups(root), pair);
        EXPECT_TRUE(LogEntriesWith(failure + victim).isEmpty());
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
        // A reader of the checked descriptor may not have opened the file a
        // second time: the pipe comes now.
        if (opens.load() < 2)
            putPipe();
    } else {
        stage(putPipe);
        const bool held = HeldAtPipe(victim, [&] { RunScan(mode, {root}); });
        EXPECT_FALSE(held) << "the scan waited at the pipe that took the file's place";
        EXPECT_TRUE(Groups(root).empty());
        const QStringList failures = LogEntriesWith(failure + victim);
        ASSERT_EQ(failures.size(), 1) << LogText().right(3000).toStdString();
        EXPECT_TRUE(failures.front().contains(QStringLiteral("not a regular file"))) << failures.front().toStdString();
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
    }

    // The tree as it is now: the pipe is no file, and nothing waits at it.
    AppDataModule().Flush();
    EXPECT_FALSE(HeldAtPipe(victim, [&] { RunScan(mode, {root}); }));
    EXPECT_EQ(Groups(root), ContentGroups(root));
    EXPECT_TRUE(Groups(root).empty());
}

INSTANTIATE_TEST_SUITE_P(
    ReplacedMedia, EndToEndMediaRace,
    ::testing::Values(TMediaCase{"PictureWhileDecoded", TMedia::Picture, TMoment::WhileDecoded},
                      TMediaCase{"PictureBeforeOpened", TMedia::Picture, TMoment::BeforeOpened},
                      TMediaCase{"RecordingWhileDecoded", TMedia::Recording, TMoment::WhileDecoded},
                      TMediaCase{"RecordingBeforeOpened", TMedia::Recording, TMoment::BeforeOpened}),
    [](const ::testing::TestParamInfo<TMediaCase>& AInfo) { return std::string(AInfo.param.Name); });

// ---- A small file that another file of its size is renamed over ---------------

namespace {

enum class TRead { Ring, Plain };

void PrintTo(TRead ARead, std::ostream* AOut)
{
    *AOut << (ARead == TRead::Ring ? "Ring" : "Plain");
}

class EndToEndRenamedOver : public EndToEndContentRace, public ::testing::WithParamInterface<TRead>
{
protected:
    void SetUp() override
    {
        EndToEndContentRace::SetUp();
        TSmallFileBatch::ForcePlain(GetParam() == TRead::Plain);
        if (GetParam() == TRead::Ring && !TSmallFileBatch::RingUsable())
            GTEST_SKIP() << "io_uring cannot be used here: the plain reads are tested alone";
    }
    void TearDown() override
    {
        TSmallFileBatch::ForcePlain(false);
        TDeviceReadSlot::ForgetLimits();
    }
};

} // namespace

// After the listing, another file of the same size is renamed over b.txt;
// its content has a twin (c.txt), among many other files of that size.
// Whether the small files are read through the io_uring ring (with many
// readers on the device, as on a solid-state disk, whatever this one is) or
// plainly, b.txt is not the file the scan listed: it is logged as changed
// during the scan, counted as skipped and joins no group. A second scan
// finds the tree as it is now.
TEST_P(EndToEndRenamedOver, AFileRenamedOverIsNotTheFileTheScanListed)
{
    const QString root = MakeTree();
    const QByteArray listed(100, 'a');
    const QByteArray other(100, 'o');
    WriteFile(root + "/small/a.txt", listed);
    WriteFile(root + "/small/b.txt", listed);
    WriteFile(root + "/small/c.txt", other);
    // Enough files of the folder for the engine to prepare them in runs of
    // several, which the ring reads together.
    for (int i = 0; i < 200; ++i)
        WriteFile(root + QStringLiteral("/small/f%1.txt").arg(i, 3, 10, QLatin1Char('0')),
                  QByteArray::number(i).leftJustified(100, '.'));
    WriteFile(root + "/keep/x.dat", QByteArray(5000, 'k'));
    WriteFile(root + "/keep/y.dat", QByteArray(5000, 'k'));
    const QString victim = root + "/small/b.txt";
    InstallStaged<TScannerSHA256>(cmSHA256);
    if (::testing::Test::HasFatalFailure())
        return;
    TStagedScanner<TScannerSHA256>::Preliminary = true;
    TStagedScanner<TScannerSHA256>::AtPass = [&] {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
        TDeviceReadSlot::SetLimit(st.st_dev, 4);
        WriteFile(victim + ".new", other);
        ASSERT_EQ(::rename(QFile::encodeName(victim + ".new").constData(), QFile::encodeName(victim).constData()), 0);
    };

    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), (TGroups{{"keep/x.dat", "keep/y.dat"}}));
    EXPECT_EQ(LogLinesWith(QStringLiteral("[Warning]: File skipped (changed during the scan): ") + victim).size(), 1)
        << LogText().right(3000).toStdString();
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);

    AppDataModule().Flush();
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), ContentGroups(root));
    EXPECT_EQ(Groups(root), (TGroups{{"keep/x.dat", "keep/y.dat"}, {"small/b.txt", "small/c.txt"}}));
    EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
}

INSTANTIATE_TEST_SUITE_P(BothReads, EndToEndRenamedOver, ::testing::Values(TRead::Ring, TRead::Plain),
                         [](const ::testing::TestParamInfo<TRead>& AInfo) {
                             return AInfo.param == TRead::Ring ? "Ring" : "Plain";
                         });

// ---- A file changed while the scan reads it ---------------------------------

namespace {

class EndToEndChangedWhileRead : public EndToEndRenamedOver
{
};

} // namespace

// A file of a pair is changed while the scan reads it, between its open and
// the end of its read: written to in place behind the reader (8 bytes at
// offset 1000 of a large file, read in parts, its size kept), or deleted
// (the open descriptor still reads its old content), small or large, read
// through the ring or plainly. The scan holds no group the files do not
// hold as they are now (their bytes hashed here): the file is left out,
// logged and counted as changed during the scan, never grouped with its
// old twin. A second scan finds the tree as it is now.
TEST_P(EndToEndChangedWhileRead, AFileChangedWhileItIsReadJoinsNoGroup)
{
    struct TCase
    {
        const char* Name;
        qsizetype Size;
        TReadChange Change;
    };
    const TCase cases[] = {
        {"small, deleted", 4000, TReadChange::Deleted},
        {"large, written to behind the reader", 3'000'000, TReadChange::WrittenBehind},
        {"large, deleted", 3'000'000, TReadChange::Deleted},
    };
    InstallStaged<TScannerSHA256>(cmSHA256);
    if (::testing::Test::HasFatalFailure())
        return;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString root = MakeTree();
        QByteArray content(c.Size, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = static_cast<char>((i * 7919) >> 3);
        const QString victim = WriteFile(root + "/pair/victim.bin", content);
        WriteFile(root + "/pair/twin.bin", content);
        for (int i = 0; i < 50; ++i)
            WriteFile(root + QStringLiteral("/pair/f%1.txt").arg(i, 2, 10, QLatin1Char('0')),
                      QByteArray::number(i).leftJustified(c.Size < 131070 ? c.Size : 100, '.'));
        WriteFile(root + "/keep/x.dat", QByteArray(5000, 'k'));
        WriteFile(root + "/keep/y.dat", QByteArray(5000, 'k'));
        // Listed with a time long past: the write during the read cannot
        // fall into the same tick of the clock.
        const timespec past[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(victim).constData(), past, 0), 0);

        std::atomic<bool> changed{false};
        TReadTrap trap(victim, ChangeDuringRead(victim, c.Change, changed));
        if (!trap.Available())
            GTEST_SKIP() << "fanotify permission events are refused here (no CAP_SYS_ADMIN)";
        // Many readers on the device, as on a solid-state disk, whatever this one is.
        TStagedScanner<TScannerSHA256>::Preliminary = true;
        TStagedScanner<TScannerSHA256>::AtPass = [&] {
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(victim).constData(), &st), 0);
            TDeviceReadSlot::SetLimit(st.st_dev, 4);
        };

        RunScan(cmSHA256, {root});
        EXPECT_TRUE(changed.load());
        EXPECT_EQ(Groups(root), ContentGroups(root));
        EXPECT_EQ(Groups(root), (TGroups{{"keep/x.dat", "keep/y.dat"}}));
        EXPECT_EQ(LogLinesWith(QStringLiteral("[Warning]: File skipped (changed during the scan): ") + victim).size(),
                  1)
            << LogText().right(3000).toStdString();
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 1);
        bool counted = false;
        for (const TLeftOutCause& cause : ScanEngine().LeftOut().Causes)
            counted = counted || (cause.Cause == "File skipped (changed during the scan)" && cause.Count == 1);
        EXPECT_TRUE(counted);

        AppDataModule().Flush();
        RunScan(cmSHA256, {root});
        EXPECT_EQ(Groups(root), ContentGroups(root));
        EXPECT_EQ(ScanEngine().ProgressInfo().SkippedCount, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(BothReads, EndToEndChangedWhileRead, ::testing::Values(TRead::Ring, TRead::Plain),
                         [](const ::testing::TestParamInfo<TRead>& AInfo) {
                             return AInfo.param == TRead::Ring ? "Ring" : "Plain";
                         });
