/*
 * Reads a music file's tags, bit rate and playing time once, and derives from them the hint text,
 * the bucket key and the test for equal tags. The value getters go through Get, which takes the
 * lock, runs Read if the current name has not been read yet and returns a copy; SetFileName
 * discards the values, so the next question reads again. Read asks the audio stream first and the
 * codec module last, and needs its caller to hold the lock. ToString, TagKey and SameTags take no
 * lock themselves but fetch value by value.
 */
#include "uMusicTags.h"

#include "Common.AppLog.h"
#include "Common.CodecModule.h"
#include "Common.CodeUtils.h"
#include "Common.ContentHandle.h"
#include "Common.TranslationSupport.h"
#include "uMusicFormat.h"

#include <QFile>

#include <cerrno>
#include <cmath>

namespace {

// The reason a read keeps when no decoding stream could be made.
QString NoStreamError()
{
    // The text doubles as a marker: NoAudioStream compares the stored error with it, so both must
    // keep using this function.
    return QStringLiteral("Invalid BASS handle");
}

// Letters outside A to Z, such as accented ones, stay as they are. TagKey and SameTags both fold
// through here, so items with equal tags also get equal keys.
QString AsciiLower(const QString& Text)
{
    QString result = Text;
    for (QChar& c : result)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + ('a' - 'A'));
    return result;
}

// FFmpeg's AVERROR(ENODATA): the file gives no bit rate or no length.
constexpr int NoDataCode = -ENODATA;

// The order is part of every key TagKey builds; in SameTags it only decides which tag is tested
// first.
constexpr TMusicFlag TagOrder[] = {mfAlbum, mfArtist, mfBitRate, mfDuration, mfGenre, mfTitle, mfTrack, mfYear};

QString BassError(int Code)
{
    return QStringLiteral("BASS error %1").arg(Code);
}

} // namespace

std::optional<double> DurationFromBytes(std::int64_t LengthBytes, const TAudioStreamInfo& Info)
{
    int bytesPerSample = 2;
    if (Info.Kind == TSampleKind::Int8)
        bytesPerSample = 1;
    else if (Info.Kind == TSampleKind::Float)
        bytesPerSample = 4;
    // Converted to double before multiplying, so the product cannot overflow an integer. 44100 Hz,
    // 2 channels and 2 bytes give 176400 bytes a second, so 1,764,000 bytes last 10 s.
    const double bytesPerSecond = static_cast<double>(Info.Frequency) * Info.Channels * bytesPerSample;
    if (!(bytesPerSecond > 0))
        return std::nullopt;
    return static_cast<double>(LengthBytes) / bytesPerSecond;
}

void TMusicTagsInfo::SetFileName(const QString& Name)
{
    std::lock_guard guard(FLock);
    if (Name == FFileName)
        return;
    FFileName = Name;
    FInitialized = false;
    FValues = {};
}

QString TMusicTagsInfo::FileName() const
{
    std::lock_guard guard(FLock);
    return FFileName;
}

void TMusicTagsInfo::EnsureRead() const
{
    std::lock_guard guard(FLock);
    if (!FInitialized)
        Read(nullptr, nullptr);
}

// Once the name has been read, successfully or not, AContent is ignored and nothing is counted.
void TMusicTagsInfo::EnsureRead(const TContentHandle& AContent, IScanHost* ACountIn) const
{
    std::lock_guard guard(FLock);
    if (!FInitialized)
        Read(&AContent, ACountIn);
}

bool TMusicTagsInfo::Initialized() const
{
    std::lock_guard guard(FLock);
    return FInitialized;
}

// Returns a copy made under the lock, so a later SetFileName cannot change what the caller holds.
QString TMusicTagsInfo::Get(QString TValues::*Field) const
{
    std::lock_guard guard(FLock);
    if (!FInitialized)
        Read(nullptr, nullptr);
    return FValues.*Field;
}

QString TMusicTagsInfo::Error() const { return Get(&TValues::Error); }
bool TMusicTagsInfo::NoAudioStream() const { return Error() == NoStreamError(); }
QString TMusicTagsInfo::Album() const { return Get(&TValues::Album); }
QString TMusicTagsInfo::Artist() const { return Get(&TValues::Artist); }
QString TMusicTagsInfo::BitRate() const { return Get(&TValues::BitRate); }
QString TMusicTagsInfo::Duration() const { return Get(&TValues::Duration); }
QString TMusicTagsInfo::Genre() const { return Get(&TValues::Genre); }
QString TMusicTagsInfo::Title() const { return Get(&TValues::Title); }
QString TMusicTagsInfo::Track() const { return Get(&TValues::Track); }
QString TMusicTagsInfo::Year() const { return Get(&TValues::Year); }

QString TMusicTagsInfo::Value(TMusicFlag Tag) const
{
    switch (Tag) {
    case mfAlbum: return Album();
    case mfArtist: return Artist();
    case mfBitRate: return BitRate();
    case mfDuration: return Duration();
    case mfGenre: return Genre();
    case mfTitle: return Title();
    case mfTrack: return Track();
    case mfYear: return Year();
    }
    return {};
}

// Reads the current file. A failure keeps the values read before it and
// its reason, and counts as a read: asking again does not open the file again.
void TMusicTagsInfo::Read(const TContentHandle* AContent, IScanHost* ACountIn) const
{
    FValues = {};
    // Set before anything can fail, so each early return and the exception path count as a read.
    // The getters must not be called from here: they lock FLock, which is not recursive and
    // already held.
    FInitialized = true;
    if (FFileName.isEmpty())
        return;
    try {
        // Declared outside the condition because AContent points to it until the tags have been
        // read.
        TContentHandle opened;
        if (!AContent) {
            opened = TContentHandle(FFileName, TContentIdentity{.FollowLinks = true});
            AContent = &opened;
        }
        const std::unique_ptr<TAudioStream> stream = TBass::GetStreamHandle(*AContent, FFileName, ACountIn);
        if (!stream) {
            FValues.Error = NoStreamError();
            return;
        }
        const std::int64_t bitRate = stream->BitRate();
        // Without a bit rate the read ends here, leaving duration and tags empty too, even if the
        // file carries tags.
        if (bitRate <= 0) {
            FValues.Error = BassError(NoDataCode);
            return;
        }
        // Whole kilobits per second, halves to the even neighbour.
        FValues.BitRate = QString::number(static_cast<qint64>(std::nearbyint(static_cast<double>(bitRate) / 1000.0)))
                          + QStringLiteral(" kbps");
        const TAudioStreamInfo info = stream->Info();
        if (info.Frequency == 0 || info.Channels == 0) {
            FValues.Error = QStringLiteral("Invalid stream info");
            return;
        }
        const std::int64_t length = stream->LengthBytes();
        if (length < 0) {
            FValues.Error = BassError(NoDataCode);
            return;
        }
        if (const std::optional<double> seconds = DurationFromBytes(length, info))
            FValues.Duration = FormatDuration(*seconds);

        Codecs::TMusicTagValues tags;
        // A missing module or a failed tag read is not an error: bit rate and duration stay, the
        // tags are empty and Error remains empty.
        if (Codecs::TCodecModule* codecs = Codecs::Module();
            codecs && codecs->ReadMusicTags(AContent->Handle(), FFileName, tags)) {
            FValues.Title = tags.Title;
            FValues.Artist = tags.Artist;
            FValues.Album = tags.Album;
            FValues.Track = tags.Track;
            FValues.Year = tags.Year;
            FValues.Genre = tags.Genre;
        }
    } catch (const std::exception& e) {
        // Unlike the early returns, an exception also drops the values already set and leaves only
        // its reason.
        FValues = {};
        FValues.Error = QString::fromUtf8(e.what());
        AppLog().WriteLogException(QStringLiteral("Failed to get music tags"), e);
    }
}

QString TMusicTagsInfo::ToString() const
{
    static const struct { const char* Label; TMusicFlag Tag; } Lines[] = {
        {"Album", mfAlbum},   {"Artist", mfArtist}, {"Bitrate", mfBitRate}, {"Duration", mfDuration},
        {"Genre", mfGenre},   {"Title", mfTitle},   {"Track", mfTrack},     {"Year", mfYear},
    };
    QString text;
    for (const auto& line : Lines) {
        const QString value = Value(line.Tag);
        if (!value.isEmpty())
            text += Translate(QString::fromLatin1(line.Label)) + QStringLiteral(": ") + value + QLatin1Char('\n');
    }
    return text.trimmed();
}

// Artist "ABBA" and title "SOS" give "["abba"]""["sos"]". Each value is fetched under a lock of
// its own, so the file name must not change during the call.
QString TMusicTagsInfo::TagKey(const TMusicScanTags& Selected) const
{
    if (!Selected.AnyTag())
        return {};
    QString key;
    for (TMusicFlag tag : TagOrder) {
        if (!Selected.FFlags.Contains(tag))
            continue;
        const QString value = Value(tag);
        if (value.isEmpty())
            return {};
        key += QStringLiteral("\"[\"") + AsciiLower(value) + QStringLiteral("\"]\"");
    }
    return key;
}

bool TMusicTagsInfo::SameTags(const TMusicTagsInfo& Other, const TMusicScanTags& Selected) const
{
    if (!Selected.AnyTag())
        return false;
    for (TMusicFlag tag : TagOrder) {
        if (!Selected.FFlags.Contains(tag))
            continue;
        const QString mine = Value(tag);
        // The other side needs no test for emptiness, since an empty text cannot equal a non-empty
        // one. The lock of this record is released before Other is asked, so two threads comparing
        // the same pair in opposite directions cannot deadlock.
        if (mine.isEmpty() || AsciiLower(mine) != AsciiLower(Other.Value(tag)))
            return false;
    }
    return true;
}
