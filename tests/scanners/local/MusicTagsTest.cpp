/*
 * Checks how TMusicTagsInfo reads the tags, bit rate and duration of a recording, and how it
 * compares records and makes keys from them. The audio is made at run time: ffmpeg encodes it, and
 * TaggedCopy clones one untagged tone and writes tags into it with TagLib. A test binds a record
 * with SetFileName, which reads nothing yet; the first question does the read, and its answers
 * stay until another name is bound. Two tests count error lines in the log to prove that a file
 * was tried only once, so they start the log before the first question.
 */
#include "AudioTestSupport.h"
#include "Common.CodeUtils.h"
#include "ContentRaces.h"
#include "uMusicTags.h"

#include <gtest/gtest.h>

#include <QFile>

#include <taglib/fileref.h>
#include <taglib/tfile.h>
#include <taglib/tpropertymap.h>

#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include <sys/stat.h>

using namespace audiotest;
using korvane::test::MakeTempFolder;

namespace {

// Two seconds of a tone as MP3 at 128 kbit/s without any tag, made once per
// test process.
const QString& UntaggedMp3()
{
    // The lambda runs on the first call only. A failed encode is therefore remembered as an empty
    // name, and each later TaggedCopy fails too, because there is no file to copy.
    static const QString file = [] {
        const QString path = MakeTempFolder(QStringLiteral("base")) + QStringLiteral("/tone.mp3");
        // The last options leave out the Xing frame, the ID3v2 block and the encoder's own marks,
        // so FileWithoutTags meets no stray tag.
        const bool ok = RunFfmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                   QStringLiteral("sine=f=440:r=44100:d=2"), QStringLiteral("-c:a"),
                                   QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k"),
                                   QStringLiteral("-fflags"), QStringLiteral("+bitexact"), QStringLiteral("-write_xing"),
                                   QStringLiteral("0"), QStringLiteral("-id3v2_version"), QStringLiteral("0"), path});
        return ok ? path : QString();
    }();
    return file;
}

using TTags = std::map<std::string, QString>;  // TagLib property name -> value

// A copy of the untagged tone with the given tags, written by TagLib.
QString TaggedCopy(const QString& Path, const TTags& Tags)
{
    // QFile::copy refuses to overwrite, so an earlier copy has to go first. TheSameNameIsReadOnce
    // relies on this to give a.mp3 a new title.
    QFile::remove(Path);
    if (!QFile::copy(UntaggedMp3(), Path))
        return {};
    // The second argument tells TagLib not to work out audio properties; only the tags are touched
    // here.
    TagLib::FileRef file(QFile::encodeName(Path).constData(), false);
    if (file.isNull())
        return {};
    TagLib::PropertyMap properties;
    // The value goes to TagLib explicitly as UTF-8, otherwise the accented titles further down
    // would be stored as other characters.
    for (const auto& [key, value] : Tags)
        properties.replace(key, TagLib::StringList(TagLib::String(value.toStdString(), TagLib::String::UTF8)));
    // TagLib turns property names such as TRACKNUMBER into the frames of the format. The disk is
    // changed only by save(), so its result decides whether the caller gets a path or an empty
    // string.
    file.file()->setProperties(properties);
    return file.save() ? Path : QString();
}

// An empty list is allowed and selects nothing, which the key and comparison tests use as a case
// of its own.
TMusicScanTags Selection(std::initializer_list<TMusicFlag> Flags)
{
    TMusicScanTags tags;
    tags.FFlags = TMusicFlags(Flags);
    return tags;
}

int Occurrences(const QString& Text, const QString& Part)
{
    return static_cast<int>(Text.count(Part));
}

} // namespace

TEST(MusicTags, EachFormatGivesItsSixTagsBitRateAndDuration)
{
    const QString folder = MakeTempFolder(QStringLiteral("tagged"));
    // The source lasts five seconds, which is where the expected duration 0:05 comes from.
    const QString source = MakeWav(folder + QStringLiteral("/source.wav"), MelodyGraph(), 5);
    ASSERT_FALSE(source.isEmpty());
    const QStringList metadata = {
        QStringLiteral("-metadata"), QStringLiteral("title=Hello World"), QStringLiteral("-metadata"),
        QStringLiteral("artist=The Testers"), QStringLiteral("-metadata"), QStringLiteral("album=Fixtures"),
        QStringLiteral("-metadata"), QStringLiteral("track=3"), QStringLiteral("-metadata"),
        QStringLiteral("date=2021"), QStringLiteral("-metadata"), QStringLiteral("genre=Rock")};
    // An empty BitRate means that only the " kbps" ending is checked. FLAC and Vorbis spend bits
    // as the sound needs, so just the MP3 with its constant rate has a number known beforehand.
    const struct { QString Name; QStringList Codec; QString BitRate; } formats[] = {
        {"t.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}, "128 kbps"},
        {"t.flac", {"-c:a", "flac"}, ""},
        {"t.ogg", {"-c:a", "libvorbis", "-b:a", "96k"}, ""},
    };
    for (const auto& f : formats) {
        SCOPED_TRACE(f.Name.toStdString());
        const QString file = Encode(source, folder + QLatin1Char('/') + f.Name, f.Codec + metadata);
        ASSERT_FALSE(file.isEmpty());
        TMusicTagsInfo tags;
        tags.SetFileName(file);
        EXPECT_EQ(tags.Title(), QStringLiteral("Hello World"));
        EXPECT_EQ(tags.Artist(), QStringLiteral("The Testers"));
        EXPECT_EQ(tags.Album(), QStringLiteral("Fixtures"));
        EXPECT_EQ(tags.Track(), QStringLiteral("3"));
        EXPECT_EQ(tags.Year(), QStringLiteral("2021"));
        EXPECT_EQ(tags.Genre(), QStringLiteral("Rock"));
        EXPECT_EQ(tags.Duration(), QStringLiteral("0:05"));
        EXPECT_TRUE(tags.BitRate().endsWith(QStringLiteral(" kbps"))) << tags.BitRate().toStdString();
        if (!f.BitRate.isEmpty()) {
            EXPECT_EQ(tags.BitRate(), f.BitRate);
        }
        EXPECT_TRUE(tags.Error().isEmpty());
        EXPECT_TRUE(tags.Initialized());
        // Asking by flag and asking by name must give the same answer, because the hint, the keys
        // and the comparisons work with flags.
        EXPECT_EQ(tags.Value(mfTitle), tags.Title());
        EXPECT_EQ(tags.Value(mfBitRate), tags.BitRate());
    }
}

TEST(MusicTags, HintListsTheValuesInOrder)
{
    const QString folder = MakeTempFolder();
    const QString file = TaggedCopy(folder + QStringLiteral("/all.mp3"),
                                    {{"TITLE", "Song"}, {"ARTIST", "Band"}, {"ALBUM", "Record"},
                                     {"TRACKNUMBER", "7/12"}, {"DATE", "1999"}, {"GENRE", "Jazz"}});
    ASSERT_FALSE(file.isEmpty());
    TMusicTagsInfo tags;
    tags.SetFileName(file);
    // The lines come in alphabetical order of their labels, not in the order the tags were
    // written, and no line break follows the last one. The track keeps its total, 7/12, as
    // written.
    EXPECT_EQ(tags.ToString(), QStringLiteral("Album: Record\nArtist: Band\nBitrate: 128 kbps\nDuration: 0:02\n"
                                              "Genre: Jazz\nTitle: Song\nTrack: 7/12\nYear: 1999"));
}

TEST(MusicTags, FileWithoutTags)
{
    ASSERT_FALSE(UntaggedMp3().isEmpty());
    TMusicTagsInfo tags;
    tags.SetFileName(UntaggedMp3());
    // EnsureRead does the read without asking for a value, so Initialized is already true on the
    // next line.
    tags.EnsureRead();
    EXPECT_TRUE(tags.Initialized());
    for (TMusicFlag tag : {mfAlbum, mfArtist, mfGenre, mfTitle, mfTrack, mfYear})
        EXPECT_TRUE(tags.Value(tag).isEmpty()) << tag;
    // Bit rate and duration come from the audio itself, so they are there without any tag, and
    // missing tags are not an error.
    EXPECT_EQ(tags.BitRate(), QStringLiteral("128 kbps"));
    EXPECT_EQ(tags.Duration(), QStringLiteral("0:02"));
    // An empty value drops its whole line from the hint, label included.
    EXPECT_EQ(tags.ToString(), QStringLiteral("Bitrate: 128 kbps\nDuration: 0:02"));
    EXPECT_TRUE(tags.Error().isEmpty());
}

TEST(MusicTags, EmptyRecordAndEmptyName)
{
    TMusicTagsInfo tags;
    EXPECT_FALSE(tags.Initialized());
    // The question itself turns Initialized to true, even when no name was ever bound.
    EXPECT_TRUE(tags.Title().isEmpty());
    EXPECT_TRUE(tags.Initialized());  // nothing to read
    EXPECT_TRUE(tags.Error().isEmpty());
    EXPECT_TRUE(tags.ToString().isEmpty());
}

TEST(MusicTags, TheSameNameIsReadOnce)
{
    const QString folder = MakeTempFolder();
    const QString a = TaggedCopy(folder + QStringLiteral("/a.mp3"), {{"TITLE", "One"}});
    const QString b = TaggedCopy(folder + QStringLiteral("/b.mp3"), {{"TITLE", "Other"}});
    ASSERT_FALSE(a.isEmpty());
    ASSERT_FALSE(b.isEmpty());
    TMusicTagsInfo tags;
    tags.SetFileName(a);
    EXPECT_EQ(tags.Title(), QStringLiteral("One"));
    ASSERT_FALSE(TaggedCopy(a, {{"TITLE", "Two"}}).isEmpty());
    // The file now holds the title Two, but binding the name the record already has keeps the
    // values read before.
    tags.SetFileName(a);
    EXPECT_EQ(tags.Title(), QStringLiteral("One"));  // not read again
    // Another name drops the old values, and Initialized stays false until the next question.
    tags.SetFileName(b);
    EXPECT_FALSE(tags.Initialized());
    EXPECT_EQ(tags.FileName(), b);
    EXPECT_EQ(tags.Title(), QStringLiteral("Other"));
    // The record remembers just its current name. After b, the name a counts as new, so the file
    // is read again and the rewritten title appears.
    tags.SetFileName(a);
    EXPECT_EQ(tags.Title(), QStringLiteral("Two"));
}

// A recording whose place a pipe took is no recording: the read never waits
// at the pipe, and fails as for a file that cannot be decoded.
TEST(MusicTags, APipeIsNeverWaitedAt)
{
    const QString pipe = MakeTempFolder() + QStringLiteral("/pipe.mp3");
    // Opening a FIFO for reading normally blocks until a writer comes, so a plain open of this
    // name would hang the test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    TMusicTagsInfo tags;
    tags.SetFileName(pipe);
    // The title is asked inside the lambda because the question starts the read, not SetFileName.
    EXPECT_FALSE(korvane::test::HeldAtPipe(pipe, [&] { EXPECT_TRUE(tags.Title().isEmpty()); },
                                           std::chrono::seconds(20)));
    EXPECT_EQ(tags.Error(), QStringLiteral("Invalid BASS handle"));
}

TEST(MusicTags, AFailedReadIsRememberedNotRetried)
{
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    StartLog(logs);
    const QString folder = MakeTempFolder();
    const QString missing = folder + QStringLiteral("/later.mp3");
    TMusicTagsInfo tags;
    tags.SetFileName(missing);
    // Five rounds of eight values and one hint make 45 questions, and the log count below still
    // has to be 1.
    for (int i = 0; i < 5; ++i) {
        for (TMusicFlag tag : {mfAlbum, mfArtist, mfBitRate, mfDuration, mfGenre, mfTitle, mfTrack, mfYear})
            EXPECT_TRUE(tags.Value(tag).isEmpty());
        EXPECT_TRUE(tags.ToString().isEmpty());
    }
    EXPECT_TRUE(tags.Initialized());
    EXPECT_EQ(tags.Error(), QStringLiteral("Invalid BASS handle"));
    // The file turning up later does not change the answers of this read.
    ASSERT_FALSE(TaggedCopy(missing, {{"TITLE", "Late"}}).isEmpty());
    EXPECT_TRUE(tags.Title().isEmpty());
    EXPECT_EQ(Occurrences(LogText(logs), QStringLiteral("File stream error #")), 1);
    // Binding the record again reads again.
    tags.SetFileName(QString());
    // Binding the same name directly would change nothing. The empty name in between makes this
    // one count as new and clears the remembered failure.
    tags.SetFileName(missing);
    EXPECT_EQ(tags.Title(), QStringLiteral("Late"));
    EXPECT_TRUE(tags.Error().isEmpty());
}

TEST(MusicTags, WorkersAskingAtOnceShareOneRead)
{
    const QString logs = MakeTempFolder(QStringLiteral("log"));
    StartLog(logs);
    const QString folder = MakeTempFolder();
    const QString good = TaggedCopy(folder + QStringLiteral("/good.mp3"), {{"TITLE", "Shared"}, {"ARTIST", "All"}});
    ASSERT_FALSE(good.isEmpty());
    // The missing file takes part as well, so that a failed read is shown to be shared between
    // threads just like a good one.
    TMusicTagsInfo bad;
    bad.SetFileName(folder + QStringLiteral("/missing.mp3"));
    TMusicTagsInfo tags;
    tags.SetFileName(good);
    // The threads only count mismatches; the main thread judges the sum once all of them are
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                // The record stands on both sides of this comparison, so SameTags has to cope with
                // being given itself while other threads ask too.
                if (tags.Title() != QStringLiteral("Shared") || tags.Artist() != QStringLiteral("All")
                    || !tags.SameTags(tags, Selection({mfTitle, mfArtist})))
                    ++wrong;
                // The missing file has an empty title, and an empty selected tag matches nothing,
                // so SameTags must be false here.
                if (!bad.Title().isEmpty() || bad.SameTags(tags, Selection({mfTitle})))
                    ++wrong;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong, 0);
    // Eight threads with 50 rounds each ask the missing file in 400 rounds, yet its failure is
    // logged once, and the good file adds no such line.
    EXPECT_EQ(Occurrences(LogText(logs), QStringLiteral("File stream error #")), 1);
}

TEST(MusicTags, DurationFromBytes)
{
    // Seconds are bytes / (frequency × channels × sample size): 5292000 / (44100 × 1 × 2) = 60 for
    // Int16, 120 with one byte a sample, 30 with four. No bytes give 0.0, while a frequency or
    // channel count of zero gives no value instead of a division by zero.
    const struct { std::int64_t Bytes; TAudioStreamInfo Info; std::optional<double> Seconds; } cases[] = {
        {5292000, {44100, 1, TSampleKind::Int16}, 60.0},
        {5292000, {44100, 1, TSampleKind::Int8}, 120.0},
        {5292000, {44100, 1, TSampleKind::Float}, 30.0},
        {5292000, {44100, 2, TSampleKind::Int16}, 30.0},
        {0, {48000, 1, TSampleKind::Int16}, 0.0},
        {1000, {0, 1, TSampleKind::Int16}, std::nullopt},
        {1000, {44100, 0, TSampleKind::Int16}, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DurationFromBytes(c.Bytes, c.Info), c.Seconds) << c.Bytes << " " << c.Info.Frequency;
    // The optional can be dereferenced here because the first row of the table has just this input
    // and yields 60.0.
    EXPECT_EQ(FormatDuration(*DurationFromBytes(5292000, {44100, 1, TSampleKind::Int16})), QStringLiteral("1:00"));
}

TEST(MusicTags, TagKeysAndTheTagTestAgree)
{
    const QString folder = MakeTempFolder();
    const struct { const char* Name; TTags Tags; } files[] = {
        {"upper", {{"TITLE", "Hello World"}, {"ARTIST", "ABBA"}}},
        {"lower", {{"TITLE", "hello world"}, {"ARTIST", "abba"}}},
        {"space", {{"TITLE", "hello world "}, {"ARTIST", "abba"}}},
        {"notitle", {{"ARTIST", "ABBA"}}},
        {"accent", {{"TITLE", "ÉCOLE"}, {"ARTIST", "ABBA"}}},
        {"accent2", {{"TITLE", "école"}, {"ARTIST", "abba"}}},
        {"accent3", {{"TITLE", "éCOLE"}, {"ARTIST", "Abba"}}},
    };
    std::map<std::string, std::unique_ptr<TMusicTagsInfo>> tags;
    for (const auto& f : files) {
        const QString path = TaggedCopy(folder + QLatin1Char('/') + QLatin1String(f.Name) + QStringLiteral(".mp3"), f.Tags);
        ASSERT_FALSE(path.isEmpty());
        tags[f.Name] = std::make_unique<TMusicTagsInfo>();
        tags[f.Name]->SetFileName(path);
    }
    const TMusicScanTags titleArtist = Selection({mfTitle, mfArtist});
    // Selected values are folded, wrapped and joined in a fixed order, not in the order of
    // selection: title and artist give the artist first, duration and bit rate give the bit rate
    // first. One empty value drops the whole key, as the missing year does in the last row but
    // one.
    const struct { const char* File; TMusicScanTags Selected; QString Key; } keys[] = {
        {"upper", titleArtist, "\"[\"abba\"]\"\"[\"hello world\"]\""},
        {"lower", titleArtist, "\"[\"abba\"]\"\"[\"hello world\"]\""},
        {"space", titleArtist, "\"[\"abba\"]\"\"[\"hello world \"]\""},
        {"notitle", titleArtist, ""},  // an empty selected tag: no key
        {"notitle", Selection({mfArtist}), "\"[\"abba\"]\""},
        {"accent", titleArtist, "\"[\"abba\"]\"\"[\"École\"]\""},  // only A to Z are folded
        {"upper", Selection({}), ""},
        {"upper", Selection({mfBitRate, mfDuration, mfYear}), ""},
        {"upper", Selection({mfDuration, mfBitRate}), "\"[\"128 kbps\"]\"\"[\"0:02\"]\""},
    };
    // File must be one of the names in the table above. For an unknown name operator[] would add a
    // null pointer, which is dereferenced at once.
    for (const auto& k : keys)
        EXPECT_EQ(tags[k.File]->TagKey(k.Selected), k.Key) << k.File;

    // The accent rows show the limit of the folding: É and é stay different, so accent and accent2
    // do not match, while accent2 and accent3 differ only in ASCII letters and do.
    const struct { const char* A; const char* B; TMusicScanTags Selected; bool Same; } pairs[] = {
        {"upper", "lower", titleArtist, true},
        {"upper", "space", titleArtist, false},
        {"notitle", "notitle", titleArtist, false},  // a missing title matches nothing
        {"notitle", "upper", Selection({mfArtist}), true},
        {"upper", "upper", Selection({}), false},    // nothing selected
        {"accent", "accent2", titleArtist, false},
        {"accent2", "accent3", titleArtist, true},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.A) + " ~ " + p.B);
        const TMusicTagsInfo& a = *tags[p.A];
        const TMusicTagsInfo& b = *tags[p.B];
        // Both directions are asked, since the result must not depend on which record is on the
        // left.
        EXPECT_EQ(a.SameTags(b, p.Selected), p.Same);
        EXPECT_EQ(b.SameTags(a, p.Selected), p.Same);
        // Items share their tag bucket exactly when the tag test holds.
        const QString key = a.TagKey(p.Selected);
        // The check for an empty key matters: notitle against itself gives two equal empty keys,
        // but the tag test says false.
        EXPECT_EQ(!key.isEmpty() && key == b.TagKey(p.Selected), p.Same);
    }
}
