// The hand-written sections of the settings file and the per-mode values.

#include "uAppSettings.h"

#include "Common.AppLog.h"
#include "Common.Guard.h"
#include "Common.InputFile.h"
#include "qvlSearchFilter.h"
#include "uAppSettings.Format.h"
#include "uAppSettings.Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <limits>

namespace {

// Section names as they stand in the file. They also steer the code: SaveHandWrittenSections
// compares with UISettings to pick rows of WindowKeys, and IsScanFileSection compares with
// ScanOptions, ImageComparison and EmailSettings.
const QString UI = QStringLiteral("UI");
const QString UISettings = QStringLiteral("UI.Settings");
const QString Columns = QStringLiteral("Columns");
const QString Other = QStringLiteral("Other");
const QString Preferences = QStringLiteral("Preferences");
const QString FileSync = QStringLiteral("FileSync");
const QString ScanOptions = QStringLiteral("ScanOptions");
const QString ImageComparison = QStringLiteral("ImageComparison");
const QString MusicSettings = QStringLiteral("Music.Settings");
const QString MusicTags = QStringLiteral("Music.Settings.Tags");
const QString MusicColumns = QStringLiteral("Music.Settings.Columns");
const QString EmailSettings = QStringLiteral("Email.Settings");
const QString IgnoreListSection = QStringLiteral("IgnoreList");
const QString IgnoreListKey = QStringLiteral("ProtectedPaths.1");

// For columns the key in the file is also the name in the raw values. What follows the prefix
// identifies the column, and SaveColumns relies on it being the same after ColWidth. and ColLock.
// to find a width's lock.
const QString ColWidthPrefix = QStringLiteral("ColWidth.");
const QString ColLockPrefix = QStringLiteral("ColLock.");
const QString ColIndexPrefix = QStringLiteral("ColIndex.");

const QString AutoSelDefaultMethod = QStringLiteral("AutoSelDefaultMethod");
const QString AutoSelKeepFileType = QStringLiteral("AutoSelKeepFileType");
const QString AutoSelKeepFolder = QStringLiteral("AutoSelKeepFolder");
const QString AutoSelIncludeSubfolders = QStringLiteral("AutoSelIncludeSubfolders");
// The keys ResetScanSettings deletes. A further auto-selection key has to be added here as well as
// in ReadAutoSelection and SaveScanSettings, or a reset would leave it behind.
const QStringList AutoSelKeys = {AutoSelDefaultMethod, AutoSelKeepFileType, AutoSelKeepFolder,
                                 AutoSelIncludeSubfolders};

// Window keys kept in the raw values: section, key, raw name, default, and
// the values accepted.
struct TRawIntegerKey
{
    const QString& Section;
    QString Key;
    // Differs from Key where two sections use the same key: WindowWidth of UI and of UI.Settings
    // would otherwise overwrite each other in the one raw map.
    QString RawName;
    int Default;
    int Min;
    int Max;
};
// As bounds in the table these still do work: numbers are parsed as 64-bit, so 3000000000 is out
// of range and skipped instead of being cut down to an int.
constexpr int IntMin = std::numeric_limits<int>::min();
constexpr int IntMax = std::numeric_limits<int>::max();
// Loading goes through all the rows. Saving takes only the UI.Settings rows from the raw values;
// the UI rows are written from the geometry that FMainFormGeometry reports.
const TRawIntegerKey WindowKeys[] = {
    {UI, QStringLiteral("WindowState"), QStringLiteral("WindowState"), 0, 0, 2},
    {UI, QStringLiteral("WindowPosX"), QStringLiteral("WindowPosX"), -1, IntMin, IntMax},
    {UI, QStringLiteral("WindowPosY"), QStringLiteral("WindowPosY"), -1, IntMin, IntMax},
    {UI, QStringLiteral("WindowWidth"), QStringLiteral("WindowWidth"), 1024, IntMin, IntMax},
    {UI, QStringLiteral("WindowHeight"), QStringLiteral("WindowHeight"), 730, IntMin, IntMax},
    {UISettings, QStringLiteral("WindowWidth"), QStringLiteral("SettingsWindowWidth"), 720, IntMin, IntMax},
    {UISettings, QStringLiteral("WindowHeight"), QStringLiteral("SettingsWindowHeight"), 480, IntMin, IntMax},
};

struct TRawTextKey
{
    const QString& Section;
    QString Key;
    QString RawName;
};
// This table drives loading only. SaveHandWrittenSections writes the same keys one by one, so a
// new row needs a matching write there.
const TRawTextKey TextKeys[] = {
    {Other, QStringLiteral("AppVersion"), QStringLiteral("AppVersion")},
    {FileSync, QStringLiteral("LeftMRU"), QStringLiteral("FileSync.Left")},
    {FileSync, QStringLiteral("RightMRU"), QStringLiteral("FileSync.Right")},
    // Where the next file or folder panel starts.
    {UI, QStringLiteral("LastFolder"), QStringLiteral("LastFolder")},
};

// Serves two sections, Music.Settings.Tags and Music.Settings.Columns, which differ in their
// defaults. A flag without a row here is neither written nor read, and ReadFlags would drop it
// from the set.
const std::pair<QString, TMusicFlag> MusicTagKeys[] = {
    {QStringLiteral("Album"), mfAlbum},       {QStringLiteral("Artist"), mfArtist},
    {QStringLiteral("BitRate"), mfBitRate},   {QStringLiteral("Duration"), mfDuration},
    {QStringLiteral("Genre"), mfGenre},       {QStringLiteral("Title"), mfTitle},
    {QStringLiteral("Track"), mfTrack},       {QStringLiteral("Year"), mfYear},
};
// Defaults apply key by key, not to the section as a whole: with only Album=1 in the file, the
// tags become Album, Artist and Title.
const TMusicFlags DefaultMusicTags{mfArtist, mfTitle};
const TMusicFlags DefaultMusicColumns{mfAlbum, mfArtist, mfBitRate, mfDuration, mfGenre, mfTitle, mfTrack, mfYear};

const std::pair<QString, TEmailFlag> EmailKeys[] = {
    {QStringLiteral("Attachments"), efAttachments}, {QStringLiteral("BodySize"), efBodySize},
    {QStringLiteral("Content"), efContent},         {QStringLiteral("From"), efFrom},
    {QStringLiteral("TimeReceived"), efTimeReceived}, {QStringLiteral("TimeSent"), efTimeSent},
    {QStringLiteral("Subject"), efSubject},         {QStringLiteral("To"), efTo},
};
const TEmailFlags DefaultEmailFlags{efContent, efFrom, efSubject};

// The three-argument arg() fills the placeholders in one pass, so a "%1" inside a damaged text is
// logged as it stands and not replaced.
void LogSkipped(const QString& Section, const QString& Key, const QString& Text)
{
    AppLog().WriteLog(QStringLiteral("Settings value skipped: [%1] %2=%3").arg(Section, Key, Text),
                      TLogLevel::Warnings);
}

bool StartsWithPrefix(const QString& Name, const QString& Prefix)
{
    return Name.startsWith(Prefix, Qt::CaseInsensitive);
}

// A missing key gives Default; a text that is not a number in Min..Max is
// skipped and Current kept.
qint64 ReadNumber(const TMemIniFile& Ini, const QString& Section, const QString& Key, qint64 Default,
                  qint64 Current, qint64 Min, qint64 Max)
{
    // Missing and damaged are different cases. With a default of 80 and a current value of 90, no
    // key at all gives 80, while "120" against a maximum of 100 gives 90.
    if (!Ini.ValueExists(Section, Key))
        return Default;
    const QString text = Ini.ReadString(Section, Key, QString());
    const std::optional<qint64> value = ParseIntegerText(text);
    // Both bounds are accepted values: for 1..5, "5" is taken and "6" is refused.
    if (!value || *value < Min || *value > Max) {
        LogSkipped(Section, Key, text);
        return Current;
    }
    return *value;
}

// Follows ReadNumber: a missing key gives Default, a text ParseBoolText refuses is logged and
// gives Current. The two must not be swapped, or one damaged line would reset a choice the user
// made.
bool ReadFlag(const TMemIniFile& Ini, const QString& Section, const QString& Key, bool Default, bool Current)
{
    if (!Ini.ValueExists(Section, Key))
        return Default;
    const QString text = Ini.ReadString(Section, Key, QString());
    const std::optional<bool> value = ParseBoolText(text);
    if (!value) {
        LogSkipped(Section, Key, text);
        return Current;
    }
    return *value;
}

// Builds the set from nothing, deciding each flag alone: a missing key falls back to its
// membership in Defaults, a damaged one to its membership in Current. The array is taken by
// reference so that N is deduced and the loop covers the whole table.
template <typename TFlags, typename TPair, size_t N>
TFlags ReadFlags(const TMemIniFile& Ini, const QString& Section, const TPair (&Keys)[N], TFlags Defaults,
                 TFlags Current)
{
    TFlags flags;
    for (const auto& [key, flag] : Keys)
        flags.Set(flag, ReadFlag(Ini, Section, key, Defaults.Contains(flag), Current.Contains(flag)));
    return flags;
}

// Writes cleared flags as well. Were Artist left out when it is off, the next load would find no
// key and switch it on again from DefaultMusicTags.
template <typename TFlags, typename TPair, size_t N>
void WriteFlags(TMemIniFile& Ini, const QString& Section, const TPair (&Keys)[N], TFlags Flags)
{
    for (const auto& [key, flag] : Keys)
        Ini.WriteBool(Section, key, Flags.Contains(flag));
}

// The list value at (Section, Key): empty when missing, none when damaged.
std::optional<QStringList> ReadList(const TMemIniFile& Ini, const QString& Section, const QString& Key)
{
    // A missing value and a stored empty list both come back as an empty list. Callers for whom
    // that matters, LoadIgnoreList and LoadScanFileSettings, ask ValueExists first.
    if (!Ini.ValueExists(Section, Key))
        return QStringList();
    const QString text = Ini.ReadString(Section, Key, QString());
    std::optional<QStringList> list = DecodeListValue(text);
    if (!list)
        LogSkipped(Section, Key, text);
    return list;
}

} // namespace

// ---- Load and save -------------------------------------------------------------

void TAppSettings::LoadFromIni(TMemIniFile* Ini, const QStringList& OnlyValues)
{
    if (!Ini)
        return;
    // Comes before the command-line check so that a scan mode loaded here cannot replace the one
    // set there.
    LoadPersistentProperties(*Ini, OnlyValues);
    // Folders given on the command line are compared by content.
    if (AppSettingsPlatform::HasStartupFileParams())
        SetScanMode(cmSHA256);
    // OnlyValues does not reach this call: the hand-written sections are loaded in full whatever
    // it holds.
    LoadHandWrittenSections(*Ini);
    // One message once everything is in, so listeners never see half a load.
    NotifyChanged();
}

// Both groups of values are put into Ini first and UpdateFile is called once at the end, so it
// covers them together. A null Ini is ignored, as in LoadFromIni.
void TAppSettings::SaveToIni(TMemIniFile* Ini)
{
    if (!Ini)
        return;
    SavePersistentProperties(*Ini);
    SaveHandWrittenSections(*Ini);
    Ini->UpdateFile();
}

// Loads what the persistent properties do not cover, in part into the raw values and in part into
// FValues. Missing window keys return to their defaults and missing texts become empty, so this is
// a full reload and not a merge.
void TAppSettings::LoadHandWrittenSections(TMemIniFile& Ini)
{
    QVariantMap& raw = RawValues();
    for (const TRawIntegerKey& k : WindowKeys) {
        const qint64 current = raw.contains(k.RawName) ? raw.value(k.RawName).toInt() : k.Default;
        // The cast loses nothing: the result is a number within the row's int bounds, the int
        // default, or the current value, itself read as an int. WindowState=5 lies outside 0..2
        // and keeps the current state.
        raw.insert(k.RawName, static_cast<int>(ReadNumber(Ini, k.Section, k.Key, k.Default, current, k.Min, k.Max)));
    }
    for (const TRawTextKey& k : TextKeys)
        raw.insert(k.RawName, Ini.ReadString(k.Section, k.Key, QString()));

    LoadColumns(Ini);
    GlobalSearchFilter().LoadFromIniFile(Ini);
    LoadIgnoreList(Ini);

    // Reload every cached per-mode value; a damaged one keeps its cache.
    TScanSettings scan = ScanSettings();
    // Only entries already cached are read again; others are fetched when GetFolders first asks
    // for them. An entry whose key is gone from the file becomes an empty list, because ReadList
    // treats missing as empty.
    for (auto it = scan.FFolders.begin(); it != scan.FFolders.end(); ++it) {
        const auto [section, key] = SplitCompositeKey(it.key());
        if (std::optional<QStringList> list = ReadList(Ini, section, key))
            it.value() = *list;
    }
    // Masks are stored as plain text, not as hexadecimal lists, so there is no damaged case here
    // and a missing key gives an empty text.
    for (auto it = scan.FMasks.begin(); it != scan.FMasks.end(); ++it) {
        const auto [section, key] = SplitCompositeKey(it.key());
        it.value() = Ini.ReadString(section, key, QString());
    }
    {
        // The file was read into a copy without holding the lock. Only the two maps go back, so
        // the other scan settings in that copy, which may be older by now, do not overwrite the
        // current ones.
        std::lock_guard guard(FLock);
        FValues.ScanSettings.FFolders = scan.FFolders;
        FValues.ScanSettings.FMasks = scan.FMasks;
    }
    LoadScanOptionsRecord(Ini);
}

// Writes into whatever Ini it is given: the settings file, a profile, or the memory-only one of
// ScanFileSettingsText. It does not call UpdateFile; that is left to the caller.
void TAppSettings::SaveHandWrittenSections(TMemIniFile& Ini)
{
    const QVariantMap& raw = RawValues();
    // Without a callback, or when it returns nothing, the main window's keys in Ini are left
    // alone. The raw values loaded earlier are not written in their place.
    if (FMainFormGeometry) {
        if (const std::optional<TMainFormGeometry> form = FMainFormGeometry()) {
            Ini.WriteInteger(UI, QStringLiteral("WindowState"), form->WindowState);
            Ini.WriteInteger(UI, QStringLiteral("WindowPosX"), form->Left);
            Ini.WriteInteger(UI, QStringLiteral("WindowPosY"), form->Top);
            Ini.WriteInteger(UI, QStringLiteral("WindowWidth"), form->Width);
            Ini.WriteInteger(UI, QStringLiteral("WindowHeight"), form->Height);
        }
    }
    for (const TRawIntegerKey& k : WindowKeys) {
        // The main window's rows were dealt with above. Writing them from the raw values here
        // would put the position from the last load over the current one.
        if (k.Section != UISettings || !raw.contains(k.RawName))
            continue;
        bool ok = false;
        const int value = raw.value(k.RawName).toInt(&ok);
        if (ok)
            Ini.WriteInteger(k.Section, k.Key, value);
    }
    SaveColumns(Ini);
    // The running version is written, not the raw value, which still holds the version read from
    // the file.
    Ini.WriteString(Other, QStringLiteral("AppVersion"), AppSettingsPlatform::AppVersion());
    Ini.WriteString(FileSync, QStringLiteral("LeftMRU"), raw.value(QStringLiteral("FileSync.Left")).toString());
    Ini.WriteString(FileSync, QStringLiteral("RightMRU"), raw.value(QStringLiteral("FileSync.Right")).toString());
    Ini.WriteString(UI, QStringLiteral("LastFolder"), raw.value(QStringLiteral("LastFolder")).toString());
    GlobalSearchFilter().SaveToIniFile(Ini);
    SaveScanOptionsRecord(Ini);

    // One copy supplies the ignore list, the folders and the masks, so no lock is needed while
    // they are encoded and written.
    const TScanSnapshot snapshot = ScanSnapshot();
    // Written also when empty: a list the user emptied stays empty.
    Ini.WriteString(IgnoreListSection, IgnoreListKey, EncodeListValue(snapshot.IgnoreList));
    // The cache key carries its own destination: "A$$$B" is written as key B of section A. Only
    // cached lists are written; values that nobody asked for stay in Ini as they are.
    for (auto it = snapshot.ScanSettings.FFolders.cbegin(); it != snapshot.ScanSettings.FFolders.cend(); ++it) {
        const auto [section, key] = SplitCompositeKey(it.key());
        Ini.WriteString(section, key, EncodeListValue(it.value()));
    }
    for (auto it = snapshot.ScanSettings.FMasks.cbegin(); it != snapshot.ScanSettings.FMasks.cend(); ++it) {
        const auto [section, key] = SplitCompositeKey(it.key());
        Ini.WriteString(section, key, it.value());
    }
}

// Column layout of the result grid: widths as invariant decimals, locks as
// Booleans, positions as integers. A value that does not read is skipped.
void TAppSettings::LoadColumns(const TMemIniFile& Ini)
{
    // Without the section the columns keep their present raw values instead of being reset. The
    // same holds for a single column the section does not mention.
    if (!Ini.SectionExists(Columns))
        return;
    QVariantMap& raw = RawValues();
    for (const QString& key : Ini.ReadSection(Columns)) {
        const QString text = Ini.ReadString(Columns, key, QString());
        if (StartsWithPrefix(key, ColWidthPrefix)) {
            if (const std::optional<double> width = ParseDecimalText(text))
                raw.insert(key, *width);
            else
                LogSkipped(Columns, key, text);
        } else if (StartsWithPrefix(key, ColLockPrefix)) {
            if (const std::optional<bool> locked = ParseBoolText(text))
                raw.insert(key, *locked);
            else
                LogSkipped(Columns, key, text);
        } else if (StartsWithPrefix(key, ColIndexPrefix)) {
            const std::optional<qint64> index = ParseIntegerText(text);
            // The range is checked on the 64-bit number before the cast to int, which would
            // otherwise turn a huge index into some other position.
            if (index && *index >= IntMin && *index <= IntMax)
                raw.insert(key, static_cast<int>(*index));
            else
                LogSkipped(Columns, key, text);
        }
    }
}

// A column's width is kept only while the column is locked.
void TAppSettings::SaveColumns(TMemIniFile& Ini)
{
    const QVariantMap& raw = RawValues();
    // Three passes over the same map, one for each kind of key. The width pass looks its locks up
    // in the raw values, not in Ini, so it does not depend on this pass having run.
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        if (StartsWithPrefix(it.key(), ColLockPrefix))
            Ini.WriteBool(Columns, it.key(), it.value().toBool());
    for (auto it = raw.cbegin(); it != raw.cend(); ++it) {
        if (!StartsWithPrefix(it.key(), ColWidthPrefix))
            continue;
        // "ColWidth.Size" loses its nine-character prefix and becomes "ColLock.Size".
        const QString lockName = ColLockPrefix + it.key().mid(ColWidthPrefix.size());
        // A column with no lock entry counts as unlocked. Its key is deleted and not just passed
        // over, since Ini may still hold the width from a time when the column was locked.
        if (raw.contains(lockName) && raw.value(lockName).toBool())
            Ini.WriteFloat(Columns, it.key(), it.value().toDouble());
        else
            Ini.DeleteKey(Columns, it.key());
    }
    for (auto it = raw.cbegin(); it != raw.cend(); ++it)
        if (StartsWithPrefix(it.key(), ColIndexPrefix))
            Ini.WriteInteger(Columns, it.key(), it.value().toInt());
}

// The stored list; without one, the protected paths. A damaged value keeps
// the current list rather than leave the user's folders unprotected.
void TAppSettings::LoadIgnoreList(const TMemIniFile& Ini)
{
    // This has to be asked before ReadList, which would report a missing value as an empty list
    // and so drop the protected paths. A stored empty list gets past this test and does empty the
    // list.
    if (!Ini.ValueExists(IgnoreListSection, IgnoreListKey)) {
        Put(&TValues::IgnoreList, AppSettingsPlatform::ProtectedPaths());
        return;
    }
    if (std::optional<QStringList> list = ReadList(Ini, IgnoreListSection, IgnoreListKey))
        Put(&TValues::IgnoreList, *list);
}

// Reads into a copy, with the copy's own values as the fallback for damaged texts, and takes the
// lock only to store the result. SaveScanOptionsRecord is its counterpart: sections, key names and
// value kinds have to match between the two.
void TAppSettings::LoadScanOptionsRecord(const TMemIniFile& Ini)
{
    TScanSettings s = ScanSettings();
    constexpr qint64 Int64Max = std::numeric_limits<qint64>::max();
    s.FSimilarityThreshold = static_cast<int>(
        ReadNumber(Ini, ScanOptions, QStringLiteral("SimilarityThreshold"), 80, s.FSimilarityThreshold, 0, 100));
    // -1 is both the default and the lowest value accepted, so "-2" is logged and the current size
    // kept. The upper bound is the type's own; a number too large for 64 bits already fails to
    // parse.
    s.FMinFileSize = ReadNumber(Ini, ScanOptions, QStringLiteral("MinFileSize"), -1, s.FMinFileSize, -1, Int64Max);
    s.FMaxFileSize = ReadNumber(Ini, ScanOptions, QStringLiteral("MaxFileSize"), -1, s.FMaxFileSize, -1, Int64Max);

    TImageComparisonSettings& image = s.FImageComparison;
    image.SetEnableRotation(
        ReadFlag(Ini, ImageComparison, QStringLiteral("EnableRotation"), false, image.EnableRotation()));
    image.SetUseEmbeddedThumbnails(ReadFlag(Ini, ImageComparison, QStringLiteral("UseEmbeddedThumbnails"), true,
                                            image.UseEmbeddedThumbnails()));
    image.SetUseGrayscale(ReadFlag(Ini, ImageComparison, QStringLiteral("UseGrayscale"), true, image.UseGrayscale()));
    // The blur sigma and the comparison bitmap's side: values the image code
    // can work with.
    image.SetAccuracy(
        static_cast<int>(ReadNumber(Ini, ImageComparison, QStringLiteral("Accuracy"), 3, image.Accuracy(), 1, 5)));
    // A missing key gives 128. "2048" is above 1024, so it is logged and the current side stays;
    // it is not reduced to the maximum.
    image.SetImageSize(static_cast<int>(
        ReadNumber(Ini, ImageComparison, QStringLiteral("ImageSize"), 128, image.ImageSize(), 8, 1024)));

    TMusicScanInfo& music = s.FMusicScanInfo;
    music.SetUseFingerprint(
        ReadFlag(Ini, MusicSettings, QStringLiteral("UseFingerprint"), false, music.UseFingerprint()));
    music.FTags.FFlags = ReadFlags(Ini, MusicTags, MusicTagKeys, DefaultMusicTags, music.FTags.FFlags);
    music.FColumns.FFlags = ReadFlags(Ini, MusicColumns, MusicTagKeys, DefaultMusicColumns, music.FColumns.FFlags);

    s.FEmailScanInfo.FFlags = ReadFlags(Ini, EmailSettings, EmailKeys, DefaultEmailFlags, s.FEmailScanInfo.FFlags);

    // Only the fields read above are stored. Assigning the whole copy would also put back older
    // folder and mask caches and auto-selection values. A field added to the reading part must be
    // added here too, or it is read and lost.
    std::lock_guard guard(FLock);
    TScanSettings& target = FValues.ScanSettings;
    target.FSimilarityThreshold = s.FSimilarityThreshold;
    target.FMinFileSize = s.FMinFileSize;
    target.FMaxFileSize = s.FMaxFileSize;
    target.FImageComparison = s.FImageComparison;
    target.FMusicScanInfo = s.FMusicScanInfo;
    target.FEmailScanInfo = s.FEmailScanInfo;
}

// LoadScanFileSettings also uses this to fill its merged file with the current values. A key that
// is loaded but not written here would be missing there and fall back to its default with every
// scan file.
void TAppSettings::SaveScanOptionsRecord(TMemIniFile& Ini) const
{
    const TScanSettings s = ScanSettings();
    Ini.WriteInteger(ScanOptions, QStringLiteral("SimilarityThreshold"), s.FSimilarityThreshold);
    Ini.WriteInt64(ScanOptions, QStringLiteral("MinFileSize"), s.FMinFileSize);
    Ini.WriteInt64(ScanOptions, QStringLiteral("MaxFileSize"), s.FMaxFileSize);

    const TImageComparisonSettings& image = s.FImageComparison;
    Ini.WriteBool(ImageComparison, QStringLiteral("EnableRotation"), image.EnableRotation());
    Ini.WriteBool(ImageComparison, QStringLiteral("UseEmbeddedThumbnails"), image.UseEmbeddedThumbnails());
    Ini.WriteBool(ImageComparison, QStringLiteral("UseGrayscale"), image.UseGrayscale());
    Ini.WriteInteger(ImageComparison, QStringLiteral("Accuracy"), image.Accuracy());
    Ini.WriteInteger(ImageComparison, QStringLiteral("ImageSize"), image.ImageSize());

    Ini.WriteBool(MusicSettings, QStringLiteral("UseFingerprint"), s.FMusicScanInfo.UseFingerprint());
    WriteFlags(Ini, MusicTags, MusicTagKeys, s.FMusicScanInfo.FTags.FFlags);
    WriteFlags(Ini, MusicColumns, MusicTagKeys, s.FMusicScanInfo.FColumns.FFlags);
    WriteFlags(Ini, EmailSettings, EmailKeys, s.FEmailScanInfo.FFlags);
}

// ---- Per-mode values --------------------------------------------------------------

bool TAppSettings::SettingsFileExists() const
{
    // Falls back to the standard path while no file name has been set. SaveScanData, ReadString
    // and DeleteKey ask this first and return without opening anything when there is no file.
    return QFileInfo::exists(FileName().isEmpty() ? SettingsFilePath() : FileName());
}

// The one way the methods below reach the settings file: opens it, runs Body, closes it on both
// paths and returns true on success. An exception is passed on to Guarded with FailureText. Body
// runs without FLock, so it may call SaveFolders and SaveMasks, which take that lock.
bool TAppSettings::WithSettingsFile(const QString& FailureText, const std::function<void(TMemIniFile&)>& Body)
{
    return Guarded(FailureText, [&] {
        TMemIniFile* ini = OpenIniFile();
        try {
            Body(*ini);
        } catch (...) {
            // What was done so far is kept; the first error is the one reported.
            try {
                CloseIniFile();
            } catch (...) {
            }
            throw;
        }
        // Stands outside the try block, so a failure to close goes straight to Guarded and counts
        // as a failure of the whole operation, without a second attempt to close.
        CloseIniFile();
        return true;
    }, TOtherThrow::LoggedPlain);
}

// Answers from the cache when it can and opens the settings file only for a key not met before. An
// empty list in the cache is an answer too and does not lead to another read.
QStringList TAppSettings::GetFolders(const QString& Section, const QString& Name)
{
    const QString key = MakeCompositeKey(Section, Name);
    {
        // The inner block releases the lock before the file is opened. SaveFolders below takes
        // FLock itself, so keeping it here would lock it twice on one thread.
        std::lock_guard guard(FLock);
        const auto it = FValues.ScanSettings.FFolders.constFind(key);
        if (it != FValues.ScanSettings.FFolders.cend())
            return it.value();
    }
    QStringList result;
    const bool ok = WithSettingsFile(QStringLiteral("Failed to get folders from settigs"), [&](TMemIniFile& ini) {
        // A damaged value is neither used nor cached, so the next save does
        // not overwrite it.
        if (std::optional<QStringList> list = ReadList(ini, Section, Name)) {
            result = *list;
            // A key missing from the file arrives here as an empty list and is cached as such.
            // Later calls then skip the file, and the next full save writes the empty list out.
            SaveFolders(result, Section, Name);
        }
    });
    return ok ? result : QStringList();
}

// Changes the cache only, replacing an earlier list under the same key; the file follows when
// SaveHandWrittenSections runs. On refusal the cache keeps what it had.
bool TAppSettings::SaveFolders(const QStringList& Folders, const QString& Section, const QString& Name)
{
    // A section "A$$$B" with key "C" would be split again as section "A" and key "B$$$C", and the
    // list would be saved in the wrong place.
    if (Section.contains(CompositeKeySeparator) || AnyHasLineBreak(Folders)) {
        AppLog().WriteLog(QStringLiteral("Folders refused (a line break in a folder, or \"$$$\" in the section): ") +
                              Section + u'/' + Name,
                          TLogLevel::Warnings);
        return false;
    }
    std::lock_guard guard(FLock);
    FValues.ScanSettings.FFolders.insert(MakeCompositeKey(Section, Name), Folders);
    return true;
}

// Works like GetFolders, except that masks are plain text and need no decoding. The text is cached
// even when it is empty, so the file is asked once for a key.
QString TAppSettings::GetMasks(const QString& Section, const QString& Name)
{
    const QString key = MakeCompositeKey(Section, Name);
    {
        std::lock_guard guard(FLock);
        const auto it = FValues.ScanSettings.FMasks.constFind(key);
        if (it != FValues.ScanSettings.FMasks.cend())
            return it.value();
    }
    QString result;
    const bool ok = WithSettingsFile(QStringLiteral("Failed to get masks from settigs"), [&](TMemIniFile& ini) {
        result = ini.ReadString(Section, Name, QString());
        SaveMasks(result, Section, Name);
    });
    return ok ? result : QString();
}

void TAppSettings::SaveMasks(const QString& Masks, const QString& Section, const QString& Name)
{
    if (Section.contains(CompositeKeySeparator)) {
        AppLog().WriteLog(QStringLiteral("Masks refused (\"$$$\" in the section): ") + Section, TLogLevel::Warnings);
        return;
    }
    std::lock_guard guard(FLock);
    FValues.ScanSettings.FMasks.insert(MakeCompositeKey(Section, Name), Masks);
}

// Not cached: each call reads the section from the settings file. A failure gives an empty list,
// which the caller cannot tell from an empty section.
QStringList TAppSettings::GetScanData(const QString& SectionName)
{
    QStringList result;
    const bool ok = WithSettingsFile(QStringLiteral("Failed to get scan data from settigs"),
                                     [&](TMemIniFile& ini) { result = ini.ReadSectionValues(SectionName); });
    return ok ? result : QStringList();
}

// Merges aData into the section: keys that aData does not mention stay in the file. Without a
// settings file nothing is stored.
void TAppSettings::SaveScanData(const QStringList& aData, const QString& SectionName)
{
    if (!SettingsFileExists())
        return;
    WithSettingsFile(QStringLiteral("Failed to save scan data to settigs"), [&](TMemIniFile& ini) {
        for (const QString& line : aData) {
            // Splits at the first equals sign, so "Path=/a=b" gives the name "Path" and the value
            // "/a=b". Lines without one (-1) or with nothing before it (0) are passed over.
            const qsizetype eq = line.indexOf(u'=');
            if (eq <= 0)
                continue;
            const QString name = line.left(eq);
            // A sign-in belongs in the credential store, never in this file.
            if (IsRefreshTokenKey(name))
                continue;
            ini.WriteString(SectionName, name, line.mid(eq + 1));
        }
        ini.UpdateFile();
    });
}

// Fills the auto-selection fields from any section, since these keys are stored per mode under the
// same names. Missing keys give the defaults, so values of the mode loaded before do not carry
// over.
void TAppSettings::ReadAutoSelection(const TMemIniFile& Ini, const QString& SectionName)
{
    TScanSettings s = ScanSettings();
    // The bounds 1..18 keep the number within a std::uint8_t. "0" and "19" are refused and leave
    // the current method in place; a missing key gives 17.
    s.FDefaultAutoSelection =
        static_cast<std::uint8_t>(ReadNumber(Ini, SectionName, AutoSelDefaultMethod, 17, s.FDefaultAutoSelection, 1, 18));
    s.FAutoSelKeepFileType = Ini.ReadString(SectionName, AutoSelKeepFileType, QString());
    s.FAutoSelKeepFolder = Ini.ReadString(SectionName, AutoSelKeepFolder, QString());
    s.FAutoSelIncludeSubfolders =
        ReadFlag(Ini, SectionName, AutoSelIncludeSubfolders, false, s.FAutoSelIncludeSubfolders);

    std::lock_guard guard(FLock);
    TScanSettings& target = FValues.ScanSettings;
    target.FDefaultAutoSelection = s.FDefaultAutoSelection;
    target.FAutoSelKeepFileType = s.FAutoSelKeepFileType;
    target.FAutoSelKeepFolder = s.FAutoSelKeepFolder;
    target.FAutoSelIncludeSubfolders = s.FAutoSelIncludeSubfolders;
}

// Replaces the auto-selection values in memory by those of SectionName. It sends no change
// message, unlike LoadFromIni and LoadScanFileSettings.
void TAppSettings::LoadScanSettings(const QString& SectionName)
{
    WithSettingsFile(QStringLiteral("Failed to load scan settigs"),
                     [&](TMemIniFile& ini) { ReadAutoSelection(ini, SectionName); });
}

void TAppSettings::SaveScanSettings(const QString& SectionName)
{
    const TScanSettings s = ScanSettings();
    WithSettingsFile(QStringLiteral("Failed to save scan data to settigs"), [&](TMemIniFile& ini) {
        ini.WriteInteger(SectionName, AutoSelDefaultMethod, s.FDefaultAutoSelection);
        ini.WriteString(SectionName, AutoSelKeepFileType, s.FAutoSelKeepFileType);
        ini.WriteString(SectionName, AutoSelKeepFolder, s.FAutoSelKeepFolder);
        ini.WriteBool(SectionName, AutoSelIncludeSubfolders, s.FAutoSelIncludeSubfolders);
    });
}

// Removes the stored auto-selection from all sections of the file but leaves the values in memory
// alone. The defaults take effect for a mode when LoadScanSettings next reads its section and
// finds no keys.
void TAppSettings::ResetScanSettings()
{
    WithSettingsFile(QStringLiteral("Failed to save scan data to settigs"), [&](TMemIniFile& ini) {
        for (const QString& section : ini.ReadSections())
            for (const QString& key : AutoSelKeys)
                ini.DeleteKey(section, key);
    });
}

QString TAppSettings::ReadString(const QString& Section, const QString& Name, const QString& Default)
{
    if (!SettingsFileExists())
        return Default;
    // Starts as Default so that a failed read, whose return value is not looked at, still gives
    // the caller a usable answer.
    QString result = Default;
    WithSettingsFile(QStringLiteral("Failed to read settings"),
                     [&](TMemIniFile& ini) { result = ini.ReadString(Section, Name, Default); });
    return result;
}

void TAppSettings::DeleteKey(const QString& Section, const QString& Name)
{
    if (!SettingsFileExists())
        return;
    WithSettingsFile(QStringLiteral("Failed to remove a key from settings"),
                     [&](TMemIniFile& ini) { ini.DeleteKey(Section, Name); });
}

// ---- Scan files and profiles ---------------------------------------------------

namespace {

const QString ScannerDataSuffix = QStringLiteral(".Settings.Data");

// The sections a scan file may change besides the loaded mode's own.
bool IsScanFileSection(const QString& Section)
{
    // Must come before the tests below: "Music.Settings.Data" also begins with "Music." and would
    // otherwise be let through as an ordinary music section.
    if (Section.endsWith(ScannerDataSuffix, Qt::CaseInsensitive))
        return false;
    for (const QString& name : {QStringLiteral("File Search"), ScanOptions, ImageComparison, EmailSettings})
        if (Section.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    // Matches by prefix to take in Music.Settings together with its Tags and Columns sections.
    // Sections such as UI and Preferences match nothing here, so a scan file cannot change them.
    return Section.startsWith(QStringLiteral("Music."), Qt::CaseInsensitive);
}

} // namespace

// Builds the text in an INI object without a file name, using the same two writers as a normal
// save, and strips it afterwards. The stripping has to come last, because the writers would put
// the removed values back.
QByteArray TAppSettings::ScanFileSettingsText()
{
    TMemIniFile ini;
    SavePersistentProperties(ini);
    SaveHandWrittenSections(ini);
    // The file may be handed to someone else: no secret and no scanner's
    // stored data (sign-ins, addresses) goes into it.
    for (const QString& section : ini.ReadSections()) {
        if (section.endsWith(ScannerDataSuffix, Qt::CaseInsensitive)) {
            ini.EraseSection(section);
            continue;
        }
        // The keys are deleted and not overwritten with RedactedValue. LoadScanFileSettings lays
        // the values of a scan file over the user's own, and a marker text would then replace a
        // real secret.
        for (const QString& key : ini.ReadSection(section))
            if (IsSecretSettingKey(key))
                ini.DeleteKey(section, key);
    }
    return ini.ToBytes();
}

// Applies a scan file in two steps: general scan sections through a merged INI, then the folders
// and masks of the mode now in force, straight into the cache. Sections of other modes in the file
// are ignored.
void TAppSettings::LoadScanFileSettings(const QByteArray& AIniText,
                                        const std::function<TSettingsInfo(TComparisonMode)>& AModeInfo)
{
    TMemIniFile file;
    file.SetText(AIniText);
    // The current values with the file's scan sections laid over them, so
    // every other value is read back unchanged.
    TMemIniFile merged;
    // Both writers are needed, as each matches one of the two loaders below. Without these values
    // the loaders would meet missing keys, and LoadScanOptionsRecord would reset its fields to
    // their defaults.
    SavePersistentProperties(merged);
    SaveScanOptionsRecord(merged);
    for (const QString& section : file.ReadSections()) {
        if (!IsScanFileSection(section))
            continue;
        for (const QString& key : file.ReadSection(section))
            merged.WriteString(section, key, file.ReadString(section, key, QString()));
    }
    LoadPersistentProperties(merged, {});
    LoadScanOptionsRecord(merged);

    // ScanMode() is asked after the load, so the section looked up belongs to the mode the scan
    // file may just have set. Without a callback an empty description is used.
    const TSettingsInfo info = AModeInfo ? AModeInfo(ScanMode()) : TSettingsInfo();
    const QString& section = info.SectionName;
    // The mode's section does not go through IsScanFileSection, so the test against stored scanner
    // data is repeated here.
    if (!section.isEmpty() && !section.endsWith(ScannerDataSuffix, Qt::CaseInsensitive)) {
        // ValueExists keeps a key the file lacks from emptying the cached folders, since ReadList
        // would return an empty list for it. A damaged list is logged and the cached one stays.
        for (const QString& key : {info.IncludeFoldersName, info.ExcludeFoldersName})
            if (!key.isEmpty() && file.ValueExists(section, key))
                if (std::optional<QStringList> list = ReadList(file, section, key))
                    SaveFolders(*list, section, key);
        for (const QString& key : {info.IncludeMasksName, info.ExcludeMasksName})
            if (!key.isEmpty() && file.ValueExists(section, key))
                SaveMasks(file.ReadString(section, key, QString()), section, key);
    }
    NotifyChanged();
}

namespace {

// What an update must be signed with and where it comes from are this
// installation's own: a profile from elsewhere never brings or takes them.
const QStringList ProfileExcludedKeys = {QStringLiteral("UpdatePublicKey"), QStringLiteral("UpdateURL")};

// Used in both directions. LoadProfile calls it before the values are applied, and SaveProfile
// after both writers have run, as they could otherwise write the keys again.
void RemoveProfileExcludedKeys(TMemIniFile& AIni)
{
    for (const QString& key : ProfileExcludedKeys)
        AIni.DeleteKey(Preferences, key);
}

} // namespace

namespace {

// Why AText is no settings profile, or nothing when it is one: UTF-8 text
// of sections, values and comments, with at least one section the settings
// write (an INI file of another program would otherwise pass for a profile
// that sets nothing, and its missing folder lists would empty the lists).
QString ProfileProblem(const QByteArray& AText)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(AText);
    if (decoder.hasError())
        return QStringLiteral("it is not UTF-8 text");
    // A byte-order mark left at the start would stand before the first "[" and make a valid
    // section line look like neither a section nor a setting.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    // "\r\n" is the first alternative so that a CR LF pair splits once. Split twice, it would
    // double the line numbers in the message below.
    const QStringList lines = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        const bool section = line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'));
        const bool comment = line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#'));
        // The equals sign needs a name before it: "=x" is refused, while "Name=" passes as a
        // setting with an empty value.
        const bool value = line.indexOf(QLatin1Char('=')) > 0;
        if (!line.isEmpty() && !section && !comment && !value)
            return QStringLiteral("line %1 is neither a section nor a setting").arg(i + 1);
    }
    TMemIniFile ini;
    ini.SetText(AText);
    // One of these two sections is enough, but no other counts: a file holding only [UI] is
    // refused.
    if (!ini.SectionExists(Preferences) && !ini.SectionExists(QStringLiteral("File Search")))
        return QStringLiteral("it holds none of Korvane's settings");
    return {};
}

} // namespace

// Throws EIniFileError when the file cannot be read or is no profile, and up to LoadFromIni no
// setting has been touched. From there it is an ordinary load, so folders on the command line
// still set the scan mode.
void TAppSettings::LoadProfile(const QString& AFileName)
{
    // A settings profile is a few kilobytes; a pipe or a device in its place
    // is refused rather than waited on.
    QString error;
    const std::optional<QByteArray> text = ReadRegularFile(AFileName, MaxIniFileSize, &error);
    if (!text)
        throw EIniFileError(error.toStdString());
    // Checked whole before anything is applied.
    if (const QString problem = ProfileProblem(*text); !problem.isEmpty())
        throw EIniFileError(QStringLiteral("%1 is not a settings profile: %2").arg(AFileName, problem).toStdString());
    TMemIniFile ini;
    ini.SetText(*text);
    // A key the profile lacks keeps its current value.
    RemoveProfileExcludedKeys(ini);
    LoadFromIni(&ini, {});
}

void TAppSettings::SaveProfile(const QString& AFileName)
{
    TMemIniFile ini(AFileName);
    SavePersistentProperties(ini);
    SaveHandWrittenSections(ini);
    // Has to stand between the two writers and UpdateFile: earlier the keys could be written
    // again, later they would already be in the file.
    RemoveProfileExcludedKeys(ini);
    ini.UpdateFile();
}
