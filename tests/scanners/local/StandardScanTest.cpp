/*
 * Runs the standard, music and folder comparison scanners inside the test process and compares the
 * groups they form. The grouping tests share one path: UseScanner gives the scanner, options go
 * into AppSettings(), WalkAndCheck fills the engine's file list, and GroupAndFinish takes that
 * list through analysis and grouping to sorted names. Engine and settings are shared between
 * tests, so options are set before the walk, and a second grouping needs a second walk. Other
 * tests stop partway or build their groups by hand to check a single step.
 */
#include "AudioTestSupport.h"
#include "ImageFixtures.h"
#include "ModeScanTestSupport.h"
#include "uFileGrouper.h"
#include "uScanner.Filesystem.Music.h"
#include "uScanner.Filesystem.Standard.h"

#include <gtest/gtest.h>

#include <QTransform>

using namespace modes_test;
using korvane::test::WriteFile;

namespace {

// The analysis, preparation, grouping and result building of the engine's
// pipeline over what the walk found; answers the groups as sorted names
// relative to ARoot, in group order.
std::vector<QStringList> GroupAndFinish(TScanner& AScanner, const QString& ARoot)
{
    TScanEngine& engine = ScanEngine();
    engine.FilterByUUID();
    // Files of different sizes cannot be identical, so this filter fits exact modes only. In a
    // mode that finds likeness it would part a photo from its smaller version.
    if (AScanner.ExactMatch())
        engine.FilterBySize();
    // Two rounds, the preliminary one first. In each the scanner analyses the whole list, and then
    // the items that ask for it are prepared for comparison.
    for (const bool preliminary : {true, false}) {
        AScanner.AnalyzeFiles(engine.AllFiles(), preliminary);
        for (const auto& item : engine.AllFiles())
            if (item->NeedReprocessing())
                item->PrepareForComparison(TContentWork(engine, AScanner.Request().Search.CacheFileInfo), preliminary);
    }
    // The engine keeps the ownership; the grouper works on plain pointers, which must stay valid
    // until the groups are assigned.
    std::vector<TFileInfo*> items;
    for (const auto& item : engine.AllFiles())
        items.push_back(item.get());
    engine.AssignGroups(TSimilarFilesGrouper::BuildGroups(items, AScanner, AScanner, nullptr));
    // Removed items go before ProcessGroups sees the lists, and FinishGroups comes after it, once
    // the scanner has dropped the groups it does not want.
    engine.DeleteRemovedItems();
    TProcessingParams params;
    AScanner.ProcessGroups(engine.GroupList(), engine.AllFiles(), params);
    engine.FinishGroups();
    std::vector<QStringList> groups;
    for (const auto& group : engine.GroupList()) {
        QStringList names;
        // Cuts the root and the slash after it: with the root "/t/std", "/t/std/sub/doc2.bin"
        // becomes "sub/doc2.bin".
        for (const TFileInfo* item : group->Files())
            names << item->FullName().mid(ARoot.size() + 1);
        names.sort();
        groups.push_back(names);
    }
    // Sorted by their names, so the expected lists do not depend on the order in which the engine
    // keeps its groups.
    std::sort(groups.begin(), groups.end());
    return groups;
}

// Changes one option in a copy of the scan settings and stores the copy whole, so the other
// options keep their values.
void SetImageOptions(bool ARotation)
{
    TScanSettings settings = AppSettings().ScanSettings();
    TImageComparisonSettings image = settings.ImageComparison();
    image.SetEnableRotation(ARotation);
    settings.SetImageComparison(image);
    AppSettings().SetScanSettings(settings);
}

// Replaces the whole set of tags to compare, so an empty list turns tag comparison off. The
// threshold is a percentage and is set on each call, to 80 unless given.
void SetMusicOptions(bool AFingerprint, std::initializer_list<TMusicFlag> ATags, int AThreshold = 80)
{
    TScanSettings settings = AppSettings().ScanSettings();
    TMusicScanInfo music = settings.MusicScanInfo();
    music.SetUseFingerprint(AFingerprint);
    TMusicScanTags tags;
    tags.FFlags = TMusicFlags(ATags);
    music.SetTags(tags);
    settings.SetMusicScanInfo(music);
    settings.SetSimilarityThreshold(AThreshold);
    AppSettings().SetScanSettings(settings);
}

// Writes one scene at full size, at half size and turned by 90 degrees, another scene, and small
// pictures of 7 by 8 pixels, of which two are copies. Answers the root, so the call can wrap
// MakeTree.
QString Pictures(const QString& ARoot)
{
    using namespace korvane::test;
    const QImage scene = ScenePicture(400, 300, 11);
    SavePicture(scene, ARoot + "/photo.jpg", "JPEG");
    SavePicture(scene.scaled(200, 150, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), ARoot + "/photo-half.png",
                "PNG");
    SavePicture(scene.transformed(QTransform().rotate(90)), ARoot + "/turned.png", "PNG");
    SavePicture(ScenePicture(400, 300, 99), ARoot + "/other.jpg", "JPEG");
    SavePicture(QuadrantPicture(7, 8), ARoot + "/tiny.png", "PNG");
    QFile::copy(ARoot + "/tiny.png", ARoot + "/tiny-copy.png");
    // Made as 8 by 7 and scaled to 7 by 8: the same size as tiny.png with other pixels, so it must
    // not join that pair.
    SavePicture(QuadrantPicture(8, 7).scaled(7, 8), ARoot + "/tiny-other.png", "PNG");
    return ARoot;
}

// A scan configuration that sets only the similarity threshold, in percent.
TScanConfig Threshold(int APercent)
{
    TScanConfig config;
    config.SimilarityThreshold = APercent;
    return config;
}

} // namespace

TEST(StandardScan, PicturesAlikeAndIdenticalFilesGroupOnARealTree)
{
    StartLog();
    TScannerStandard* scanner = UseScanner<TScannerStandard>(cmStandard);
    ASSERT_NE(scanner, nullptr);
    const QString root = Pictures(MakeTree(QStringLiteral("std")));
    // A missing picture would otherwise show only later, as a group that lacks a name.
    ASSERT_TRUE(QFileInfo::exists(root + "/turned.png") && QFileInfo::exists(root + "/tiny-copy.png"));
    const QByteArray content(100000, 'x');
    WriteFile(root + "/doc1.bin", content);
    WriteFile(root + "/sub/doc2.bin", content);
    QByteArray changed = content;
    // Writing detaches this copy, so content stays as it was. doc3.bin then has the size of the
    // other two and differs in its first byte, and must stay out of their group.
    changed[0] = 'y';
    WriteFile(root + "/doc3.bin", changed);

    SetImageOptions(false);
    // With rotation off, turned.png, other.jpg, tiny-other.png and doc3.bin are left without a
    // group.
    WalkAndCheck(*scanner, {root}, Threshold(80));
    EXPECT_EQ(GroupAndFinish(*scanner, root),
              (std::vector<QStringList>{{"doc1.bin", "sub/doc2.bin"}, {"photo-half.png", "photo.jpg"},
                                        {"tiny-copy.png", "tiny.png"}}));

    // The quarter turn joins only with rotation on.
    SetImageOptions(true);
    // The tree is walked again because GroupAndFinish deleted items from the engine's list, and
    // turned.png must be there to join.
    WalkAndCheck(*scanner, {root}, Threshold(80));
    EXPECT_EQ(scanner->Rotations(), 3);
    EXPECT_EQ(GroupAndFinish(*scanner, root),
              (std::vector<QStringList>{{"doc1.bin", "sub/doc2.bin"}, {"photo-half.png", "photo.jpg", "turned.png"},
                                        {"tiny-copy.png", "tiny.png"}}));
}

// Sizes decide here: a.bin and b.txt share 100 bytes and keep each other, while each other file
// has a size of its own, 101 to 104 bytes.
TEST(StandardScan, OnlyFilesThatMatchByContentAloneLeaveWhenNoOtherFileHasTheirSize)
{
    StartLog();
    TScannerStandard* scanner = UseScanner<TScannerStandard>(cmStandard);
    ASSERT_NE(scanner, nullptr);
    const QString root = MakeTree(QStringLiteral("lone"));
    WriteFile(root + "/a.bin", QByteArray(100, 'a'));
    WriteFile(root + "/b.txt", QByteArray(100, 'b'));
    WriteFile(root + "/lone.bin", QByteArray(101, 'c'));
    WriteFile(root + "/doc.pdf", QByteArray(102, 'c'));
    // A picture or a recording may be like a file of any size.
    WriteFile(root + "/song.mp3", QByteArray(103, 'd'));
    // The content is one repeated letter, so only the name marks this as a picture, and the
    // capital extension must count like a small one.
    WriteFile(root + "/photo.JPG", QByteArray(104, 'e'));
    const struct
    {
        bool SkipXmp;
        QStringList Kept;
    } cases[] = {
        {false, {"a.bin", "b.txt", "photo.JPG", "song.mp3"}},
        // Without its XMP packet a file may equal one of another size.
        {true, {"a.bin", "b.txt", "doc.pdf", "photo.JPG", "song.mp3"}},
    };
    for (const auto& c : cases) {
        AppSettings().SetSkipXMP(c.SkipXmp);
        WalkAndCheck(*scanner, {root});
        // The scanner supplies the test that tells which files a lone size rules out; the engine
        // applies it. lone.bin leaves in both cases, doc.pdf only while XMP is not skipped.
        ScanEngine().DropLoneSizes(scanner->SizeBoundTest());
        EXPECT_EQ(ItemNames(root), c.Kept) << "SkipXMP " << c.SkipXmp;
    }
    // The setting would otherwise stay on for later tests in the process.
    AppSettings().SetSkipXMP(false);
}

TEST(StandardScan, TheModeDescribesItself)
{
    TScannerStandard* scanner = UseScanner<TScannerStandard>(cmStandard);
    ASSERT_NE(scanner, nullptr);
    EXPECT_EQ(scanner->GetName(), QStringLiteral("Standard scan"));
    EXPECT_EQ(scanner->GetSettingsInfo().SectionName, QStringLiteral("StandardScan.Settings"));
    EXPECT_FALSE(scanner->ExactMatch());
    const TScannerFeatures features = scanner->SupportedFeatures();
    EXPECT_FALSE(features.Contains(sfScanArchives));
    EXPECT_TRUE(features.Contains(sfAudioFingerprint) && features.Contains(sfCompareMusic) &&
                features.Contains(sfThreshold));
    const auto attributes = scanner->SupportedAttributes();
    // Checks the order as well as the content: the year is the last attribute.
    EXPECT_EQ(attributes.back(), atYear);
}

TEST(StandardScan, RecordingsWithTheSameTagsGroupAcrossFormats)
{
    using namespace audiotest;
    StartLog();
    TScannerStandard* scanner = UseScanner<TScannerStandard>(cmStandard);
    const QString root = MakeTree(QStringLiteral("stdmusic"));
    // Makes a two-second sine tone with ffmpeg. With an empty title neither title nor artist is
    // written.
    auto tone = [&](const QString& AName, const QString& ACodec, const QString& ATitle, int AFreq) {
        QStringList args{"-f", "lavfi", "-i", QStringLiteral("sine=f=%1:r=44100:d=2").arg(AFreq)};
        if (!ATitle.isEmpty())
            args << "-metadata" << "title=" + ATitle << "-metadata" << "artist=Someone";
        args << "-c:a" << ACodec << root + u'/' + AName;
        ASSERT_TRUE(RunFfmpeg(args));
    };
    // a.mp3 and b.flac differ in format, pitch and the case of the title, so only their tags can
    // join them.
    tone("a.mp3", "libmp3lame", "Song", 440);
    tone("b.flac", "flac", "SONG", 660);
    tone("c.mp3", "libmp3lame", "", 440);
    // c.mp3 and d.flac share a pitch but carry no title or artist: empty tags must not count as
    // equal ones.
    tone("d.flac", "flac", "", 440);
    SetMusicOptions(false, {mfTitle, mfArtist});
    WalkAndCheck(*scanner, {root}, Threshold(80));
    EXPECT_EQ(GroupAndFinish(*scanner, root), (std::vector<QStringList>{{"a.mp3", "b.flac"}}));
}

// ---- Music mode ------------------------------------------------------------------

TEST(MusicScan, FingerprintsGroupOneRecordingInOtherEncodingsAndContentStillCounts)
{
    using namespace audiotest;
    StartLog();
    TScannerMusic* scanner = UseScanner<TScannerMusic>(cmMusic);
    ASSERT_NE(scanner, nullptr);
    const QString root = MakeTree(QStringLiteral("music"));
    const QString wav = MakeWav(root + "/melody.wav", MelodyGraph(), 12);
    ASSERT_FALSE(wav.isEmpty());
    ASSERT_FALSE(Encode(wav, root + "/melody.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}).isEmpty());
    ASSERT_FALSE(MakeWav(root + "/chirp.wav", ChirpGraph(), 12).isEmpty());
    // In 8-bit WAV samples 128 is the middle line, so this is silence. The pair has no melody to
    // compare and must group by its equal bytes.
    WriteWav8(root + "/quiet.wav", std::vector<std::uint8_t>(5512 * 3, 128));
    QFile::copy(root + "/quiet.wav", root + "/quiet-copy.wav");

    SetMusicOptions(true, {});
    WalkAndCheck(*scanner, {root}, Threshold(80));
    // chirp.wav is a different sound and stays alone.
    EXPECT_EQ(GroupAndFinish(*scanner, root),
              (std::vector<QStringList>{{"melody.mp3", "melody.wav"}, {"quiet-copy.wav", "quiet.wav"}}));
}

TEST(MusicScan, WithoutTagsOrFingerprintsOnlyIdenticalFilesGroup)
{
    using namespace audiotest;
    StartLog();
    TScannerMusic* scanner = UseScanner<TScannerMusic>(cmMusic);
    const QString root = MakeTree(QStringLiteral("music2"));
    WriteWav8(root + "/a.wav", Tune(5512 * 2, 1));
    QFile::copy(root + "/a.wav", root + "/a-copy.wav");
    WriteWav8(root + "/b.wav", Tune(5512 * 2, 1));  // the same samples: the same bytes
    // As long as the others but another tune, so equal length alone must not group it.
    WriteWav8(root + "/c.wav", Tune(5512 * 2, 2));
    SetMusicOptions(false, {});
    WalkAndCheck(*scanner, {root}, Threshold(80));
    EXPECT_EQ(GroupAndFinish(*scanner, root), (std::vector<QStringList>{{"a-copy.wav", "a.wav", "b.wav"}}));
    EXPECT_EQ(scanner->GetName(), QStringLiteral("Music scan"));
    EXPECT_EQ(scanner->GetSettingsInfo().DefaultIncludeMasks, MusicExtensionList);
}

TEST(MusicScan, AThresholdThatGivesNoBucketerStopsTheScan)
{
    StartLog();
    // Threshold 0 lies outside the range (0, 1] that the bucketer accepts.
    SetMusicOptions(true, {}, 0);
    ScanEngine().Registry().AddScanner(cmMusic, ScannerClass<TScannerMusic>());
    ScanEngine().SetScanMode(cmMusic);
    auto* scanner = dynamic_cast<TScannerMusic*>(ScanEngine().CurrentScanner());
    ASSERT_NE(scanner, nullptr);
    AppSettings().ResetToDefaults(false);
    // Set again because the reset just above put the defaults back.
    SetMusicOptions(true, {}, 0);
    EXPECT_THROW(PrepareScan(*scanner), std::invalid_argument);
    EXPECT_EQ(scanner->Bucketer(), nullptr);
    TFileList files;
    try {
        // The list is empty, yet the analysis must still throw: without a bucketer it may not pass
        // as a scan that found nothing.
        scanner->AnalyzeFiles(files, true);
        FAIL() << "the analysis must stop the scan";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "AThreshold must be in range (0, 1]");
    }
    // A later scan with a usable threshold makes it, and keeps it while the
    // threshold stays; a scan at another threshold buckets by its own.
    SetMusicOptions(true, {}, 80);
    PrepareScan(*scanner);
    const TAudioBucketer* first = scanner->Bucketer();
    ASSERT_NE(first, nullptr);
    PrepareScan(*scanner);
    // The same pointer shows that the bucketer was kept and not built anew.
    EXPECT_EQ(scanner->Bucketer(), first);
    // At 20 % many more bands are needed than at 80 %.
    SetMusicOptions(true, {}, 20);
    PrepareScan(*scanner);
    ASSERT_NE(scanner->Bucketer(), nullptr);
    // 20 % is passed on as 0.2. Comparing with bucketers built directly shows that the count
    // follows the new threshold, not the kept one for 80 %.
    EXPECT_EQ(scanner->Bucketer()->BandCount(), TAudioBucketer(0.2, 35, 3).BandCount());
    EXPECT_GT(scanner->Bucketer()->BandCount(), TAudioBucketer(0.8, 35, 3).BandCount());
}

// ---- Folder comparison -----------------------------------------------------------

TEST(FolderComparison, OnlyGroupsAcrossTheTwoListsStayAndMastersAreNeverChecked)
{
    using namespace korvane::test;
    StartLog();
    TScannerMaster* scanner = UseScanner<TScannerMaster>(cmFolderComparison);
    ASSERT_NE(scanner, nullptr);
    EXPECT_TRUE(scanner->ScanExcludedFolders());
    const QString root = MakeTree(QStringLiteral("cmp"));
    const QImage scene = ScenePicture(400, 300, 5);
    ASSERT_TRUE(QDir().mkpath(root + "/master") && QDir().mkpath(root + "/other"));
    SavePicture(scene, root + "/master/pic.jpg", "JPEG");
    SavePicture(scene.scaled(200, 150), root + "/other/pic-small.png", "PNG");
    // Twins that lie only in the compared folder; the pair below lies only in the master. Neither
    // group crosses the two lists, so both must go.
    WriteFile(root + "/other/a.txt", "same text");
    WriteFile(root + "/other/a-copy.txt", "same text");
    WriteFile(root + "/master/b.txt", "master twins");
    WriteFile(root + "/master/b-copy.txt", "master twins");

    // Both lists walked; the items of the first are the masters.
    WalkAndCheck(*scanner, {root + "/master", root + "/other"}, Threshold(80));
    // The flag is set here from the path, after the walk made the items and before the groups are
    // processed by it. The cast to a reference throws if an item is of another type.
    for (const auto& item : ScanEngine().AllFiles())
        dynamic_cast<TFileMaster&>(*item).SetMaster(item->FullName().startsWith(root + "/master/"));
    // Three files in the master and three in the other folder.
    ASSERT_EQ(ScanEngine().AllFiles().size(), 6u);

    EXPECT_EQ(GroupAndFinish(*scanner, root), (std::vector<QStringList>{{"master/pic.jpg", "other/pic-small.png"}}));
    ScanEngine().Results().UpdateFilter(true);
    // Rules are numbered from 1, so the last number is included. Files that are not masters may be
    // checked or not.
    for (int rule = 1; rule <= AutoSelectRuleCount; ++rule) {
        ScanEngine().AutoSelect(static_cast<std::uint8_t>(rule), EmptyAutoSelectParams, false);
        for (const auto& item : ScanEngine().AllFiles()) {
            if (item->GetAttributeValue(atMaster).toBool()) {
                EXPECT_FALSE(item->IsChecked()) << "rule " << rule;
            }
        }
    }
    TFileInfo* master = FindItem(root + "/master/pic.jpg");
    ASSERT_NE(master, nullptr);
    // Checking a master directly must have no effect either.
    master->SetIsChecked(true);
    EXPECT_FALSE(master->IsChecked());
}

// Builds the groups by hand, so that ProcessGroups is tested without the grouper.
TEST(FolderComparison, DroppingAGroupOfThreeCopiesCountsTwoDuplicates)
{
    using namespace korvane::test;
    TScannerMaster* scanner = UseScanner<TScannerMaster>(cmFolderComparison);
    const QString root = MakeTree(QStringLiteral("cmp3"));
    // Sizes of 1, 2 and 3 bytes make each pair add up differently, so the sum below shows which
    // file was not counted.
    WriteFile(root + "/1.txt", "a");
    WriteFile(root + "/2.txt", "bb");
    WriteFile(root + "/3.txt", "ccc");
    WriteFile(root + "/4.txt", "dddd");
    WriteFile(root + "/m.txt", "m");
    WalkAndCheck(*scanner, {root}, Threshold(80));
    ASSERT_EQ(ScanEngine().AllFiles().size(), 5u);
    TGroupList& groups = ScanEngine().GroupList();
    auto copies = std::make_unique<TGroup>();
    auto mixed = std::make_unique<TGroup>();
    for (const char* name : {"/1.txt", "/2.txt", "/3.txt"})
        copies->Add(FindItem(root + name));
    auto* m = dynamic_cast<TFileMaster*>(FindItem(root + "/m.txt"));
    // One master beside a file that is none makes this group span both lists, so it stays; the
    // group of copies has no master and goes.
    m->SetMaster(true);
    mixed->Add(m);
    mixed->Add(FindItem(root + "/4.txt"));
    groups.push_back(std::move(mixed));
    groups.push_back(std::move(copies));
    // A number that cannot be right for the only group left: the first group must be numbered 1
    // again.
    groups[0]->SetGroupNo(7);
    TProcessingParams params;
    scanner->ProcessGroups(groups, ScanEngine().AllFiles(), params);
    EXPECT_EQ(params.RemovedDuplicateCount, 2);
    // Of the three copies one counts as the original, here the 1 byte of 1.txt, so 2 + 3 = 5 bytes
    // are duplicates.
    EXPECT_EQ(params.RemovedDuplicatesSize, 2 + 3);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0]->GroupNo(), 1);
    // The files of the dropped group leave the engine's list too; m.txt and 4.txt stay.
    EXPECT_EQ(ScanEngine().AllFiles().size(), 2u);
}
