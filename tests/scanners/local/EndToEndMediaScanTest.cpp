// Whole scans through the engine's scan thread in the picture, music,
// folder-comparison and empty-folder modes, over trees of generated media.

#include "AudioTestSupport.h"
#include "ImageFixtures.h"
#include "EndToEndTestSupport.h"

#include "uAppSettings.h"
#include "uScanner.Filesystem.h"
#include "uScanner.Filesystem.Standard.h"

#include <gtest/gtest.h>

#include <QTransform>

using namespace e2e_test;
using korvane::test::WriteFile;

namespace {

// The duplicate total is the items of the groups less one per group, and
// only grouped items stay.
void ExpectCountsAgree()
{
    EXPECT_EQ(ScanEngine().Progress().TotalCount(), static_cast<std::int64_t>(ScanEngine().AllFiles().size()));
    std::int64_t duplicates = 0;
    int number = 0;
    for (const auto& group : ScanEngine().GroupList()) {
        EXPECT_EQ(group->GroupNo(), ++number);
        duplicates += group->Count() - 1;
        for (const TFileInfo* item : group->Files())
            EXPECT_EQ(item->Group(), group.get());
    }
    EXPECT_EQ(ScanEngine().Progress().DuplicateCount(), duplicates);
}

// One picture as photo.jpg and, at half its size, as sub/photo-half.png.
void SavePicturePair(const QString& ARoot)
{
    using namespace korvane::test;
    const QImage scene = ScenePicture(400, 300, 11);
    ASSERT_FALSE(SavePicture(scene, ARoot + "/photo.jpg", "JPEG").isEmpty());
    ASSERT_FALSE(SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                             ARoot + "/sub/photo-half.png", "PNG")
                     .isEmpty());
}

class EndToEndMediaScan : public ::testing::Test
{
protected:
    void SetUp() override { PrepareEngine(); }
};

} // namespace

TEST_F(EndToEndMediaScan, StandardScanGroupsCopiesAndOnePictureInTwoFormatsOnly)
{
    using namespace korvane::test;
    const QString root = MakeTree(QStringLiteral("std"));
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_NO_FATAL_FAILURE(SavePicturePair(root));
    ASSERT_FALSE(SavePicture(ScenePicture(400, 300, 99), root + "/other.jpg", "JPEG").isEmpty());
    ASSERT_FALSE(SavePicture(ScenePicture(300, 400, 1234), root + "/sub/third.png", "PNG").isEmpty());
    const QByteArray content(50000, 'x');
    WriteFile(root + "/doc1.bin", content);
    WriteFile(root + "/sub/doc2.bin", content);
    QByteArray changed = content;
    changed[content.size() - 1] = 'y';
    WriteFile(root + "/doc3.bin", changed);

    RunScan(cmStandard, {root});
    EXPECT_EQ(Groups(root),
              (std::vector<QStringList>{{"doc1.bin", "sub/doc2.bin"}, {"photo.jpg", "sub/photo-half.png"}}));
    ExpectCountsAgree();
}

TEST_F(EndToEndMediaScan, StandardScanOfPicturesRecordingsAndOrdinaryFilesGroupsEachKindAsBefore)
{
    // Ordinary files carry no media data and leave early when their size is
    // their own; pictures and recordings of any size stay to be compared.
    using namespace korvane::test;
    AppSettings().SetCacheFileInfo(true);
    TScanSettings settings = AppSettings().ScanSettings();
    TMusicScanInfo music = settings.MusicScanInfo();
    music.SetUseFingerprint(false);
    TMusicScanTags tags;
    tags.FFlags = TMusicFlags({mfTitle, mfArtist});
    music.SetTags(tags);
    settings.SetMusicScanInfo(music);
    AppSettings().SetScanSettings(settings);
    const QString root = MakeTree(QStringLiteral("mixed"));
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_NO_FATAL_FAILURE(SavePicturePair(root));
    ASSERT_FALSE(SavePicture(ScenePicture(300, 400, 1234), root + "/other.png", "PNG").isEmpty());
    const auto tone = [&](const QString& AName, const QString& ACodec, const QString& ATitle, int AFrequency) {
        return audiotest::RunFfmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:r=44100:d=2").arg(AFrequency),
                                     "-metadata", "title=" + ATitle, "-metadata", "artist=Someone", "-c:a", ACodec,
                                     root + u'/' + AName});
    };
    ASSERT_TRUE(tone("song.mp3", "libmp3lame", "Song", 440));
    ASSERT_TRUE(tone("sub/song.flac", "flac", "SONG", 660));
    ASSERT_TRUE(tone("tune.mp3", "libmp3lame", "Tune", 550));
    const QByteArray content(50000, 'x');
    for (const char* copy : {"doc1.bin", "sub/doc2.bin", "sub/doc3.txt"})
        WriteFile(root + u'/' + QString::fromLatin1(copy), content);
    QByteArray changed = content;
    changed[content.size() - 1] = 'y';
    WriteFile(root + "/same-size.bin", changed);
    WriteFile(root + "/lone.bin", QByteArray(777, 'z'));
    WriteFile(root + "/sub/lone-copy.bin", QByteArray(777, 'z'));
    WriteFile(root + "/own-size.bin", QByteArray(778, 'z'));

    // The content groups as sha256 sees them, and one group per medium.
    TGroups expected = ContentGroups(root);
    EXPECT_EQ(expected, (TGroups{{"doc1.bin", "sub/doc2.bin", "sub/doc3.txt"}, {"lone.bin", "sub/lone-copy.bin"}}));
    expected.push_back({"photo.jpg", "sub/photo-half.png"});
    expected.push_back({"song.mp3", "sub/song.flac"});
    std::sort(expected.begin(), expected.end());
    for (int run = 0; run < 2; ++run) {  // the second from the hash cache
        RunScan(cmStandard, {root});
        EXPECT_EQ(Groups(root), expected) << "run " << run;
        ExpectCountsAgree();
    }
    // The ordinary files group as in the SHA-256 mode.
    RunScan(cmSHA256, {root});
    EXPECT_EQ(Groups(root), ContentGroups(root));
}

TEST_F(EndToEndMediaScan, EveryCopyOfAPictureJoinsItsGroupWhateverItsFormatAndSize)
{
    // Smooth gradients are where a PNG and a JPEG of one picture used to part:
    // the PNG was shrunk half a level darker than libjpeg shrinks the JPEG.
    using namespace korvane::test;
    AppSettings().SetCacheFileInfo(true);
    const QString root = MakeTree(QStringLiteral("copies"));
    const std::pair<const char*, QImage> pictures[] = {
        {"soft", SoftGradientPicture(512, 384, 6, 10)},
        {"bent", SoftGradientPicture(512, 384, 9, 30)},
        {"scene", ScenePicture(512, 384, 11)},
    };
    std::vector<QStringList> expected;
    for (const auto& [name, picture] : pictures) {
        const QImage half = picture.scaled(256, 192, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        QStringList copies;
        for (const auto& [suffix, image] : {std::pair{"", picture}, std::pair{"-half", half}})
            for (const char* format : {"PNG", "JPEG"}) {
                const QString file = name + QString::fromLatin1(suffix) + (format[0] == 'P' ? ".png" : ".jpg");
                ASSERT_FALSE(SavePicture(image, root + u'/' + file, format).isEmpty()) << file.toStdString();
                copies << file;
            }
        copies.sort();
        expected.push_back(copies);
    }
    std::sort(expected.begin(), expected.end());

    RunScan(cmStandard, {root});
    EXPECT_EQ(Groups(root), expected);
    ExpectCountsAgree();
    // Again from the hash cache.
    RunScan(cmStandard, {root});
    EXPECT_EQ(Groups(root), expected);
}

TEST_F(EndToEndMediaScan, PicturesThatCannotBeDecodedAreSaidAndCountedAndTheScanEndsWithTheOthersGrouped)
{
    // A camera file that makes LibRaw write past its buffer, and files that
    // declare pictures of a gigabyte: each costs itself, never the scan.
    using namespace korvane::test;
    AppSettings().SetCacheFileInfo(true);
    const QString root = MakeTree(QStringLiteral("hostile"));
    ASSERT_TRUE(QDir().mkpath(root + "/sub"));
    ASSERT_NO_FATAL_FAILURE(SavePicturePair(root));
    WriteFile(root + "/damaged.dng",
              WithDamagedThumbnail(MakeConverterDng(QuadrantPicture(480, 640), QuadrantPicture(96, 128))));
    WriteFile(root + "/header.jpg", ProgressiveJpegHeader(16000, 16000, 256));
    WriteFile(root + "/scans.jpg", ManyScanJpeg(512, 300));
    const QString cause = QStringLiteral("File compared by content only (picture cannot be decoded)");
    for (int run = 0; run < 2; ++run) {  // the second from the hash cache
        RunScan(cmStandard, {root});
        EXPECT_EQ(Groups(root), (TGroups{{"photo.jpg", "sub/photo-half.png"}})) << run;
        const TScanLeftOut leftOut = ScanEngine().LeftOut();
        const auto counted = std::find_if(leftOut.Causes.begin(), leftOut.Causes.end(),
                                          [&cause](const TLeftOutCause& ACause) { return ACause.Cause == cause; });
        ASSERT_NE(counted, leftOut.Causes.end()) << run;
        EXPECT_EQ(counted->Count, 3) << run;
    }
    // Each named with why.
    for (const char* line : {"damaged.dng: the camera RAW decoder ended on signal ",
                             "header.jpg: decoding it would take ", "scans.jpg: the picture has more than 100 scans"})
        EXPECT_FALSE(LogLinesWith(cause + QStringLiteral(": ") + root + u'/' + QString::fromLatin1(line)).isEmpty())
            << line;
}

TEST_F(EndToEndMediaScan, MusicScanGroupsOneRecordingAsWavAndFlacButNotAnotherOne)
{
    using namespace audiotest;
    const QString root = MakeTree(QStringLiteral("music"));
    const QString wav = MakeWav(root + "/melody.wav", MelodyGraph(), 12);
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_TRUE(QDir().mkpath(root + "/flac"));
    ASSERT_FALSE(Encode(wav, root + "/flac/melody.flac", {"-c:a", "flac"}).isEmpty());
    ASSERT_FALSE(MakeWav(root + "/chirp.wav", ChirpGraph(), 12).isEmpty());
    ASSERT_FALSE(Encode(root + "/chirp.wav", root + "/chirp.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}).isEmpty());
    QFile::remove(root + "/chirp.wav");

    UseMusicFingerprints();
    RunScan(cmMusic, {root});
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"flac/melody.flac", "melody.wav"}}));
    ExpectCountsAgree();
}

TEST_F(EndToEndMediaScan, AMusicScanThatCannotBucketFailsAndLeavesNoOldResultsBehind)
{
    const QString root = MakeTree(QStringLiteral("nobucket"));
    WriteFile(root + "/a.wav", "not really a recording");
    WriteFile(root + "/b.wav", "not really a recording");
    RunScan(cmSHA256, {root});
    ASSERT_EQ(ScanEngine().GroupList().size(), 1u);

    // A threshold of 0 gives no bucketer: the scan must fail, not show the
    // previous scan's groups or count its files twice.
    UseMusicFingerprints(0);
    RunScan(cmMusic, {root}, {}, true);
    EXPECT_TRUE(ScanEngine().GroupList().empty());
    EXPECT_TRUE(ScanEngine().AllFiles().empty());
    EXPECT_EQ(ScanEngine().Progress().DuplicateCount(), 0);
    EXPECT_TRUE(LogText().contains(QStringLiteral("AThreshold must be in range (0, 1]")));

    // A usable threshold scans normally again; files that are no recordings
    // at all still group by their content.
    UseMusicFingerprints(80);
    RunScan(cmMusic, {root});
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"a.wav", "b.wav"}}));
    ExpectCountsAgree();
}

TEST_F(EndToEndMediaScan, FolderComparisonKeepsOnlyGroupsWithAMasterAndNeverChecksIt)
{
    using namespace korvane::test;
    const QString root = MakeTree(QStringLiteral("cmp"));
    for (const char* folder : {"/master", "/one", "/two"})
        ASSERT_TRUE(QDir().mkpath(root + folder));
    const QImage scene = ScenePicture(400, 300, 5);
    ASSERT_FALSE(SavePicture(scene, root + "/master/pic.jpg", "JPEG").isEmpty());
    ASSERT_FALSE(SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
                             root + "/one/pic-small.png", "PNG")
                     .isEmpty());
    // Twins only among the compared folders, and only among the masters.
    WriteFile(root + "/one/a.txt", "the same text in two compared folders");
    WriteFile(root + "/two/a-copy.txt", "the same text in two compared folders");
    WriteFile(root + "/master/b.txt", "master twins");
    WriteFile(root + "/master/b-copy.txt", "master twins");

    RunScan(cmFolderComparison, {root + "/master"}, {root + "/one", root + "/two"});
    ASSERT_EQ(Groups(root), (std::vector<QStringList>{{"master/pic.jpg", "one/pic-small.png"}}));
    ExpectCountsAgree();
    EXPECT_EQ(ScanEngine().Progress().DuplicateCount(), 1);

    const auto& files = ScanEngine().GroupList().front()->Files();
    const auto master = std::find_if(files.begin(), files.end(),
                                     [](const TFileInfo* AItem) { return AItem->GetAttributeValue(atMaster).toBool(); });
    ASSERT_NE(master, files.end());
    EXPECT_EQ((*master)->FullName(), root + "/master/pic.jpg");
    ScanEngine().Results().UpdateFilter(true);
    for (int rule = 1; rule <= AutoSelectRuleCount; ++rule) {
        ScanEngine().AutoSelect(static_cast<std::uint8_t>(rule), EmptyAutoSelectParams, false);
        EXPECT_FALSE((*master)->IsChecked()) << "rule " << rule;
    }
    // Select all (rule 2) checks every item but the master.
    ScanEngine().AutoSelect(2, EmptyAutoSelectParams, false);
    for (const TFileInfo* item : files)
        EXPECT_EQ(item->IsChecked(), item != *master) << item->FullName().toStdString();
}

TEST_F(EndToEndMediaScan, EmptyFoldersAreFoundAtAnyDepthAndAHiddenFileCounts)
{
    const QString root = MakeTree(QStringLiteral("empty"));
    for (const char* folder : {"/e1", "/n/n1/n2", "/n/n1/n3", "/h", "/f", "/deep/a/b/c/d"})
        ASSERT_TRUE(QDir().mkpath(root + folder));
    WriteFile(root + "/h/.hidden", "");
    WriteFile(root + "/f/file.txt", "x");
    // A link to an empty folder is not a folder of the tree.
    ASSERT_TRUE(MakeSymlink(root + "/e1", root + "/f/link-to-e1"));
    ASSERT_TRUE(MakeSymlink(root + "/e1", root + "/n/link-to-e1"));

    RunScan(cmEmptyFolders, {root});
    ASSERT_EQ(ScanEngine().GroupList().size(), 1u);
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"deep/a/b/c/d", "e1", "n/n1/n2", "n/n1/n3"}}));
    EXPECT_EQ(ScanEngine().GroupList().front()->GroupNo(), 1);
}

TEST_F(EndToEndMediaScan, AnEmptyTopLevelFolderIsListedItselfAndASingleOneIsEnough)
{
    const QString root = MakeTree(QStringLiteral("top"));
    ASSERT_TRUE(QDir().mkpath(root + "/alone"));
    RunScan(cmEmptyFolders, {root + "/alone"});
    EXPECT_EQ(Groups(root), (std::vector<QStringList>{{"alone"}}));

    // Hidden content makes even a top-level folder not empty.
    WriteFile(root + "/alone/.keep", "");
    RunScan(cmEmptyFolders, {root + "/alone"});
    EXPECT_TRUE(ScanEngine().GroupList().empty());
}
