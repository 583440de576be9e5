/*
 * Checks the media side of the file scan: bucket keys of picture hashes, the test for music file
 * names, and recordings compared by tags or by fingerprint. Item reads a file's directory record,
 * Prepare opens that item and fills a TRecordingData, and RecordingsSimilar and
 * RecordingBucketKeys then answer from this data. Several tests swap the file on disk between
 * these steps to show that results already made are kept.
 */
#include "AudioTestSupport.h"
#include "LocalScannerTestSupport.h"
#include "uLocalDirectory.h"
#include "uScanner.Filesystem.Media.h"
#include "uScanner.Filesystem.h"

#include <gtest/gtest.h>

#include <QFile>

using namespace audiotest;
using korvane::test::MakeTempFolder;

namespace {

// The scanner's item of the file at APath, as a listing finds it.
std::unique_ptr<TFileSHA256> Item(const QString& APath)
{
    // ReadRecord returns 0 on success. EXPECT is used because gtest's ASSERT macros cannot stand
    // in a function that returns a value.
    TDirRecord record;
    EXPECT_EQ(LocalDirectory::ReadRecord(APath, record), 0) << APath.toStdString();
    // The folder keeps its trailing slash: /x/a.mp3 is split into /x/ and the record of a.mp3.
    return std::make_unique<TFileSHA256>(APath.left(APath.lastIndexOf('/') + 1), record);
}

// Prepares the recording from the item's file, opened as the scan listed it.
void Prepare(TRecordingData& AData, const TFileSHA256& AItem, bool AUseFingerprint)
{
    // The tags are read here in any case; AUseFingerprint adds the fingerprint to the same
    // preparation.
    AData.Prepare(local_test::TestWork(), OpenAsListed(local_test::TestWork(), AItem, QStringLiteral("Failed to prepare recording ")),
                  AItem.FullName(), AUseFingerprint);
}

} // namespace

namespace {

// The result goes into TMusicCompareOptions as the second member; the first one switches the
// comparison to fingerprints.
TMusicScanTags Selection(std::initializer_list<TMusicFlag> AFlags)
{
    TMusicScanTags tags;
    tags.FFlags = TMusicFlags(AFlags);
    return tags;
}

// Two seconds of a tone encoded with the codec arguments and the tags given
// as ffmpeg metadata ("title=...").
QString Tagged(const QString& APath, const QStringList& ACodec, const QStringList& AMetadata, int AFrequency = 440)
{
    QStringList args{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("sine=f=%1:r=44100:d=2").arg(AFrequency)};
    // The metadata options must stand after the input and before the output path, because ffmpeg
    // applies options to the file that follows them.
    for (const QString& entry : AMetadata)
        args << QStringLiteral("-metadata") << entry;
    args << ACodec << APath;
    return RunFfmpeg(args) ? APath : QString();
}

const QStringList Mp3{QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"),
                      QStringLiteral("128k")};
const QStringList Flac{QStringLiteral("-c:a"), QStringLiteral("flac")};

} // namespace

TEST(ImageBucketer, KeysAreBandsInFixedWidthUpperCaseHex)
{
    const TImageBucketer eight(8, 8);
    // Band 0 is the lowest byte of the hash. The 0F at bits 16 to 23 therefore appears as 2_0F,
    // and the one in the top byte as 7_0F.
    EXPECT_EQ(eight.GetBucketKeys(0x0F00000000000000ull | 0x00000000000F0000ull),
              (QStringList{"0_00", "1_00", "2_0F", "3_00", "4_00", "5_00", "6_00", "7_0F"}));
    EXPECT_EQ(eight.GetBucketKeys(0x000000000F000000ull)[3], QStringLiteral("3_0F"));
    EXPECT_TRUE(eight.GetBucketKeys(0).isEmpty()) << "a blank picture has no hash and no picture keys";

    struct TCase
    {
        int Bands, Bits;
        std::uint64_t Hash;
        QStringList Keys;
    };
    // The hex width is the band's bits divided by four, rounded up: ten set bits in two bands of 5
    // give 1F twice, and bands of one bit have one digit. The row with 64 bits matters because
    // shifting a 64-bit number by 64 is undefined in C++.
    const TCase cases[] = {
        {1, 64, 0xFEDCBA9876543210ull, {"0_FEDCBA9876543210"}},
        {2, 5, 0x3FFull, {"0_1F", "1_1F"}},
        {3, 1, 0b101ull, {"0_1", "1_0", "2_1"}},
        {4, 16, 0xABCDull, {"0_ABCD", "1_0000", "2_0000", "3_0000"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TImageBucketer(c.Bands, c.Bits).GetBucketKeys(c.Hash), c.Keys) << c.Bands << "x" << c.Bits;
}

TEST(ImageBucketer, BadBandsRaise)
{
    // A count or width of zero raises out_of_range, while a product above 64 raises
    // invalid_argument, here 9 × 8 = 72.
    EXPECT_THROW(TImageBucketer(0, 8), std::out_of_range);
    EXPECT_THROW(TImageBucketer(8, 0), std::out_of_range);
    try {
        TImageBucketer(9, 8);
        FAIL() << "9 x 8 bits must raise";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "TImageBucketer: BandCount × BandBits = 72 exceeds 64 pHash bits");
    }
}

TEST(ScanModeMedia, MusicExtensionsAreWholeEntriesOfTheList)
{
    // The extension is what follows the last dot of the file name itself: a dot in the folder does
    // not count, and a name that is nothing but .mp3 has none. The literal with the dotless i is
    // split before the d, which would otherwise be read as part of the hex escape.
    const std::pair<const char*, bool> cases[] = {
        {"/m/a.mp3", true},   {"/m/a.MP3", true},     {"/m/a.Flac", true},  {"/m/a.mp3pro", true},
        {"/m/a.mp", false},   {"/m/a.p3", false},     {"/m/mp3", false},    {"/m/.mp3", false},
        {"/m.mp3/a", false},  {"/m/a.mp3.txt", false}, {"/m/a.webm", true},  {"/m/a.wav", true},
        // Beyond ASCII the full case mapping decides: a dotless i is an I.
        {"/m/a.m\xc4\xb1" "d", true}, {"/m/a.\xc3\xa9mp3", false}, {"/m/a.mp3prooooooooooooooo", false},
    };
    for (const auto& [name, music] : cases)
        EXPECT_EQ(IsMusicFileName(QString::fromUtf8(name)), music) << name;
}

TEST(ScanModeMedia, TagsOfTwoFormatsMatchAsciiCaseAsideAndAnEmptyTagMatchesNothing)
{
    const QString dir = MakeTempFolder(QStringLiteral("tags"));
    const QString a = Tagged(dir + "/a.mp3", Mp3, {"title=Blue Moon", "artist=The Band"});
    // The other pitch gives this file different sound, so a match with a.mp3 can come only from
    // the tags.
    const QString b = Tagged(dir + "/b.flac", Flac, {"title=BLUE MOON", "artist=the band"}, 660);
    const QString c = Tagged(dir + "/c.mp3", Mp3, {"artist=The Band"});
    const QString d = Tagged(dir + "/d.flac", Flac, {"artist=The Band"});
    ASSERT_FALSE(a.isEmpty() || b.isEmpty() || c.isEmpty() || d.isEmpty()) << "ffmpeg could not make a fixture";

    const auto ia = Item(a), ib = Item(b), ic = Item(c), id = Item(d);
    TRecordingData da, db, dc, dd;
    Prepare(da, *ia, false);
    Prepare(db, *ib, false);
    Prepare(dc, *ic, false);
    Prepare(dd, *id, false);
    const TMusicCompareOptions byTitleArtist{false, Selection({mfTitle, mfArtist})};
    EXPECT_TRUE(RecordingsSimilar(local_test::TestWork(), da, *ia, db, *ib, byTitleArtist, 80));
    // The artist comes before the title in the key, whatever the order of selection. Keys made
    // from tags need no bucketer, hence the null pointer.
    EXPECT_EQ(RecordingBucketKeys(local_test::TestWork(), da, *ia, byTitleArtist, nullptr),
              QStringList{QStringLiteral("\"[\"the band\"]\"\"[\"blue moon\"]\"")});
    // Similar recordings must get equal keys across formats, or they would not meet in a bucket.
    EXPECT_EQ(RecordingBucketKeys(local_test::TestWork(), da, *ia, byTitleArtist, nullptr),
              RecordingBucketKeys(local_test::TestWork(), db, *ib, byTitleArtist, nullptr));

    // No title: no tag key, and similar to nothing by tags, not even to
    // another file without a title.
    EXPECT_TRUE(RecordingBucketKeys(local_test::TestWork(), dc, *ic, byTitleArtist, nullptr).isEmpty());
    EXPECT_FALSE(RecordingsSimilar(local_test::TestWork(), dc, *ic, dd, *id, byTitleArtist, 80));
    EXPECT_FALSE(RecordingsSimilar(local_test::TestWork(), da, *ia, dc, *ic, byTitleArtist, 80));

    // With no tag selected and fingerprints off there is nothing to compare by, so even these two
    // matching files are not similar and get no key.
    const TMusicCompareOptions noTags{false, {}};
    EXPECT_FALSE(RecordingsSimilar(local_test::TestWork(), da, *ia, db, *ib, noTags, 80));
    EXPECT_TRUE(RecordingBucketKeys(local_test::TestWork(), da, *ia, noTags, nullptr).isEmpty());
}

TEST(ScanModeMedia, TagsAreReadOnceAndAFailedReadIsKept)
{
    const QString dir = MakeTempFolder(QStringLiteral("once"));
    const QString a = Tagged(dir + "/a.mp3", Mp3, {"title=First"});
    const QString other = Tagged(dir + "/other.mp3", Mp3, {"title=Second"});
    ASSERT_FALSE(a.isEmpty() || other.isEmpty());
    const TMusicCompareOptions byTitle{false, Selection({mfTitle})};

    const auto item = Item(a);
    TRecordingData data;
    Prepare(data, *item, false);
    ASSERT_EQ(data.Tags().Title(), QStringLiteral("First"));
    // The file changes after the preparation: the comparison keeps what was read.
    ASSERT_TRUE(QFile::remove(a) && QFile::copy(other, a));
    // Preparing the same data again does not read the tags anew, although the name now holds the
    // file titled Second.
    Prepare(data, *item, false);
    EXPECT_EQ(data.Tags().Title(), QStringLiteral("First"));
    EXPECT_EQ(RecordingBucketKeys(local_test::TestWork(), data, *item, byTitle, nullptr), QStringList{QStringLiteral("\"[\"first\"]\"")});

    const QString broken = korvane::test::WriteFile(dir + "/broken.mp3", "not audio at all");
    const auto brokenItem = Item(broken);
    TRecordingData failed;
    Prepare(failed, *brokenItem, false);
    EXPECT_FALSE(failed.Tags().Error().isEmpty());
    ASSERT_TRUE(QFile::remove(broken) && QFile::copy(other, broken));
    EXPECT_FALSE(RecordingsSimilar(local_test::TestWork(), failed, *brokenItem, data, *item, byTitle, 80));
    EXPECT_TRUE(failed.Tags().Title().isEmpty()) << "a failed read is not tried again";
}

// The tags and the fingerprint both need the file's audio: a file without
// any that the decoder can open is said once, not once for each.
TEST(ScanModeMedia, AFileWithoutAudioIsLoggedOnceWhenItsTagsAndFingerprintAreMade)
{
    // The log is started before the preparation, so that the count at the end covers each attempt
    // to open the file.
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    StartLog(logs);
    const QString dir = MakeTempFolder(QStringLiteral("noaudio"));
    const QString broken = korvane::test::WriteFile(dir + "/broken.mp3", "not audio at all");
    const auto item = Item(broken);
    TRecordingData data;
    // Passing true asks for tags and fingerprint in one preparation, the case in which the same
    // failure could be logged twice.
    Prepare(data, *item, true);
    EXPECT_TRUE(data.Tags().NoAudioStream());
    // Made means that the fingerprint was tried, not that it succeeded; FingerprintValid tells the
    // two apart.
    EXPECT_TRUE(data.FingerprintMade());
    EXPECT_FALSE(data.FingerprintValid());
    // Asking for the fingerprint afterwards returns the kept invalid one and adds no second line
    // to the log.
    EXPECT_FALSE(FingerprintIsValid(data.Fingerprint(local_test::TestWork(), *item)));
    EXPECT_EQ(LogText(logs).count(QStringLiteral("File stream error #")), 1) << LogText(logs).toStdString();
}

TEST(ScanModeMedia, AFingerprintIsMadeOnceAndAFailureIsKept)
{
    const QString dir = MakeTempFolder(QStringLiteral("fp"));
    // In unsigned 8-bit samples 128 is the middle of the range, so this file is pure silence.
    const QString silence = WriteWav8(dir + "/silence.wav", std::vector<std::uint8_t>(5512 * 3, 128));
    const QString tune = WriteWav8(dir + "/tune.wav", Tune(5512 * 12, 1));
    const auto silent = Item(silence);
    TRecordingData data;
    EXPECT_FALSE(data.FingerprintMade());
    Prepare(data, *silent, true);
    EXPECT_TRUE(data.FingerprintMade());
    EXPECT_FALSE(data.FingerprintValid());
    // Silence fails; the failure is not computed again for a later question.
    ASSERT_TRUE(QFile::remove(silence) && QFile::copy(tune, silence));
    // The name now holds the tune, which does give a valid fingerprint, as shown further down. A
    // new computation would therefore be noticed here.
    EXPECT_FALSE(FingerprintIsValid(data.Fingerprint(local_test::TestWork(), *silent)));

    TRecordingData one, two;
    const QString copy = dir + "/copy.wav";
    ASSERT_TRUE(QFile::copy(tune, copy));
    const auto tuneItem = Item(tune), copyItem = Item(copy);
    // No tags are selected, so a match can come from the fingerprints alone.
    const TMusicCompareOptions byPrint{true, {}};
    const TAudioBucketer bucketer(0.8, 35, 3);
    // Made by the first comparison that needs it when the preparation did not.
    EXPECT_TRUE(RecordingsSimilar(local_test::TestWork(), one, *tuneItem, two, *copyItem, byPrint, 80));
    EXPECT_TRUE(one.FingerprintValid());
    // Keys by fingerprint come from the bucketer, so unlike the tag keys above they are asked for
    // with one.
    EXPECT_FALSE(RecordingBucketKeys(local_test::TestWork(), one, *tuneItem, byPrint, &bucketer).isEmpty());
    // An invalid fingerprint gives no keys, so the silent file lands in no bucket.
    EXPECT_TRUE(RecordingBucketKeys(local_test::TestWork(), data, *silent, byPrint, &bucketer).isEmpty());
}
