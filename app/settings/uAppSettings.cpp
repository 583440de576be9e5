/*
 * Keeps the application's settings in memory and describes how they are stored. A static table
 * ties stored properties to a section, a key, a default and a getter and setter pair, so a loaded
 * value can pass through the same checks as one set by the program. Setters with side effects
 * refuse bad enum numbers, replace empty or unusable paths, or send messages around the write.
 * Values shared between threads are read and written under FLock, which is released before a theme
 * or view message goes out. A reset runs the setters with notifications paused and announces the
 * result once; an export is redacted in memory before it reaches the caller's stream.
 */
#include "uAppSettings.h"

#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "uAppSettings.Format.h"
#include "uAppSettings.Platform.h"
#include "uScanTypes.Messages.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// Section names as they stand in the settings file. Changing one of these strings means that
// values stored under the old name are no longer found.
const QString Preferences = QStringLiteral("Preferences");
const QString FileSearch = QStringLiteral("File Search");
const QString Confirmations = QStringLiteral("Confirmations");
const QString Logging = QStringLiteral("Logging");
const QString Sounds = QStringLiteral("Sounds");

const QString MonitorMarkerName = QStringLiteral(".lockmon");
// Key among the raw values: ResetToDefaults writes the running version under it and IsNewVersion
// compares against it.
const QString AppVersionKey = QStringLiteral("AppVersion");

// Creates Folder with its missing parents; a folder we create holds the
// user's data, so only the owner may enter it.
bool ForceFolder(const QString& Folder)
{
    // An empty path counts as a failure, which lets a caller such as SetLogDirectory go on to its
    // fallback.
    if (Folder.isEmpty())
        return false;
    // A folder that already exists is accepted as it is, so permissions the user chose for it are
    // not altered.
    if (QFileInfo(Folder).isDir())
        return true;
    if (!QDir().mkpath(Folder))
        return false;
    QFile::setPermissions(Folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Shared by the setters that reject a value. What and Value are joined without a separator, so
// What has to bring its own trailing space.
void LogRefused(const QString& What, const QString& Value)
{
    AppLog().WriteLog(What + Value, TLogLevel::Warnings);
}

// Pauses the change message for the duration and puts back whatever status
// the caller had, so a reset inside DisableNotifications stays silent.
class TNotificationsPause
{
public:
    // FSaved is read in the initializer list, before the body disables notifications. Read any
    // later it would hold nsDisable, and the destructor would leave the settings silent for good.
    explicit TNotificationsPause(TAppSettings& ASettings)
        : FSettings(ASettings), FSaved(ASettings.NotificationsStatus())
    {
        FSettings.DisableNotifications();
    }
    ~TNotificationsPause()
    {
        // Puts back the exact status rather than simply enabling. If the caller had nsDisable, it
        // is still nsDisable afterwards, so pauses may be nested without an inner one ending the
        // silence early.
        switch (FSaved) {
        case nsUser: FSettings.RestoreNotifications(); break;
        case nsEnable: FSettings.EnableNotifications(); break;
        case nsDisable: FSettings.DisableNotifications(); break;
        }
    }
    // A copy would restore the status a second time, possibly after someone else had changed it.
    TNotificationsPause(const TNotificationsPause&) = delete;
    TNotificationsPause& operator=(const TNotificationsPause&) = delete;

private:
    TAppSettings& FSettings;
    TNotificationsStatus FSaved;
};

} // namespace

// The declarative contents of the settings file: section, key, type and
// default of every stored property, in file order. Properties without a
// default of their own take the one that protects the user's files.
const std::vector<TAppSettings::TProperty>& TAppSettings::PersistentProperties()
{
    using P = TProperty;
    using S = TAppSettings;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. In the MakeEnum rows the default comes first, then the lowest and highest accepted
    // value: AppTheme defaults to Dark within Light to OS. ScanMode takes its upper bound from
    // ComparisonModeCount - 1, so a mode added before that count is accepted without editing the
    // row. LoggingLevel is limited to 0 to 3 and starts at 3.
    static const std::vector<TProperty> Table = {
        // Preferences
        P::Make<QString>("CurrentLanguage", Preferences, "Language", QString(), &S::CurrentLanguage,
                         &S::SetCurrentLanguage),
        P::Make<bool>("ShowTips", Preferences, "", true, &S::ShowTips, &S::SetShowTips),
        P::Make<bool>("AutoSaveResults", Preferences, "", false, &S::AutoSaveResults, &S::SetAutoSaveResults),
        P::Make<bool>("EnablePreview", Preferences, "", false, &S::EnablePreview, &S::SetEnablePreview),
        P::Make<bool>("KeepFolderStructure", Preferences, "", true, &S::KeepFolderStructure,
                      &S::SetKeepFolderStructure),
        P::Make<bool>("DisableSafetyLock", Preferences, "", false, &S::DisableSafetyLock, &S::SetDisableSafetyLock),
        P::Make<QString>("SaveResultsDirectory", Preferences, "", QString(), &S::SaveResultsDirectory,
                         &S::SetSaveResultsDirectory),
        P::Make<QString>("FolderToMoveDups", Preferences, "", QString(), &S::FolderToMoveDups,
                         &S::SetFolderToMoveDups),
        P::Make<bool>("CheckForUpdates", Preferences, "", true, &S::CheckForUpdates, &S::SetCheckForUpdates),
        P::Make<QString>("UpdateURL", Preferences, "", QString(), &S::UpdateURL, &S::SetUpdateURL),
        P::Make<QString>("UpdatePublicKey", Preferences, "", QString(), &S::UpdatePublicKey, &S::SetUpdatePublicKey),
        P::Make<bool>("HardwareAcceletaion", Preferences, "", false, &S::HardwareAcceletaion,
                      &S::SetHardwareAcceletaion),
        // The stored choice, not the view-dependent answer: switching to the
        // tree view must not overwrite the user's preference.
        P::Make<bool>("UseLivePreview", Preferences, "", true, &S::UseLivePreviewSetting, &S::SetUseLivePreview),
        P::Make<bool>("MaximizeOnStartup", Preferences, "", false, &S::MaximizeOnStartup, &S::SetMaximizeOnStartup),
        P::Make<bool>("DisableMonitor", Preferences, "", false, &S::DisableMonitor, &S::SetDisableMonitor),
        P::Make<QDateTime>("IgnoreExternal", Preferences, "", QDateTime(), &S::IgnoreExternal,
                           &S::SetIgnoreExternal),
        P::MakeEnum<TAppThemeMode>("AppTheme", Preferences, "", TAppThemeMode::Dark, TAppThemeMode::Light,
                                   TAppThemeMode::OS, &S::AppTheme, &S::SetAppTheme),
        P::Make<bool>("FastPreview", Preferences, "", true, &S::FastPreview, &S::SetFastPreview),
        P::Make<bool>("ColorUnsafeSelection", Preferences, "", true, &S::ColorUnsafeSelection,
                      &S::SetColorUnsafeSelection),
        P::Make<bool>("AutoRemoveResolved", Preferences, "", false, &S::AutoRemoveResolved,
                      &S::SetAutoRemoveResolved),
        P::MakeEnum<TFileSizeUnits>("FileSizeUnits", Preferences, "", TFileSizeUnits::Auto, TFileSizeUnits::Auto,
                                    TFileSizeUnits::Gigabytes, &S::FileSizeUnits, &S::SetFileSizeUnits),
        // Automatic selection never checks every item of a group.
        P::Make<bool>("SafeSelection", Preferences, "", true, &S::SafeSelection, &S::SetSafeSelection),
        P::Make<bool>("CumulativeSelection", Preferences, "", false, &S::CumulativeSelection,
                      &S::SetCumulativeSelection),
        P::Make<bool>("PreventLogoff", Preferences, "", false, &S::PreventLogoff, &S::SetPreventLogoff),
        P::MakeEnum<TViewMode>("ViewMode", Preferences, "", vmTable, vmTable, vmTree, &S::ViewMode, &S::SetViewMode),

        // File Search
        P::MakeEnum<TComparisonMode>("ScanMode", FileSearch, "", cmSHA256, cmSHA256,
                                     static_cast<TComparisonMode>(ComparisonModeCount - 1), &S::ScanMode,
                                     &S::SetScanMode),
        P::Make<bool>("SkipSysAppFolders", FileSearch, "", true, &S::SkipSysAppFolders, &S::SetSkipSysAppFolders),
        P::Make<bool>("SkipJunctionPoints", FileSearch, "", false, &S::SkipJunctionPoints,
                      &S::SetSkipJunctionPoints),
        P::Make<bool>("SkipHardLinks", FileSearch, "", false, &S::SkipHardLinks, &S::SetSkipHardLinks),
        P::Make<bool>("SkipTemporary", FileSearch, "", false, &S::SkipTemporary, &S::SetSkipTemporary),
        P::Make<bool>("SkipTrash", FileSearch, "", true, &S::SkipTrash, &S::SetSkipTrash),
        P::Make<bool>("SkipSymbolicLinks", FileSearch, "", true, &S::SkipSymbolicLinks, &S::SetSkipSymbolicLinks),
        P::Make<bool>("SkipCloudSynced", FileSearch, "", true, &S::SkipCloudSynced, &S::SetSkipCloudSynced),
        P::Make<bool>("SkipZeroSize", FileSearch, "", false, &S::SkipZeroSize, &S::SetSkipZeroSize),
        P::Make<bool>("SkipSysFiles", FileSearch, "", true, &S::SkipSysFiles, &S::SetSkipSysFiles),
        P::Make<bool>("SkipCompressed", FileSearch, "", false, &S::SkipCompressed, &S::SetSkipCompressed),
        P::Make<bool>("SkipXMP", FileSearch, "", false, &S::SkipXMP, &S::SetSkipXMP),
        P::Make<bool>("ScanArchives", FileSearch, "", false, &S::ScanArchives, &S::SetScanArchives),
        P::Make<bool>("RemoveEmptyFolders", FileSearch, "", false, &S::RemoveEmptyFolders,
                      &S::SetRemoveEmptyFolders),
        P::Make<bool>("RemoveEmptyFiles", FileSearch, "", false, &S::RemoveEmptyFiles, &S::SetRemoveEmptyFiles),
        P::Make<bool>("IncludeHidden", FileSearch, "", true, &S::IncludeHidden, &S::SetIncludeHidden),
        P::Make<bool>("IncludeFileName", FileSearch, "", false, &S::IncludeFileName, &S::SetIncludeFileName),
        P::Make<bool>("IncludeExtension", FileSearch, "", false, &S::IncludeExtension, &S::SetIncludeExtension),
        P::Make<bool>("ScanSubdirectories", FileSearch, "", true, &S::ScanSubdirectories,
                      &S::SetScanSubdirectories),
        P::Make<bool>("ExcludeContainer", FileSearch, "", false, &S::ExcludeContainer, &S::SetExcludeContainer),
        P::Make<bool>("CacheFileInfo", FileSearch, "", true, &S::CacheFileInfo, &S::SetCacheFileInfo),

        // Confirmations
        P::Make<bool>("ConfirmClearResults", Confirmations, "", true, &S::ConfirmClearResults,
                      &S::SetConfirmClearResults),
        P::Make<bool>("ConfirmRemoveResolved", Confirmations, "", true, &S::ConfirmRemoveResolved,
                      &S::SetConfirmRemoveResolved),
        P::Make<bool>("ConfirmReplace", Confirmations, "", true, &S::ConfirmReplace, &S::SetConfirmReplace),
        P::Make<bool>("DisableWelcomeScreen", Confirmations, "DisableWS", false, &S::DisableWelcomeScreen,
                      &S::SetDisableWelcomeScreen),
        P::Make<bool>("ConfirmAppExit", Confirmations, "", true, &S::ConfirmAppExit, &S::SetConfirmAppExit),
        P::Make<bool>("SkipStep2", Confirmations, "", false, &S::SkipStep2, &S::SetSkipStep2),

        // Logging
        P::Make<int>("LoggingLevel", Logging, "Level", 3, &S::LoggingLevel, &S::SetLoggingLevel).WithRange(0, 3),
        P::Make<int>("LoggingMaxDays", Logging, "MaxDays", 7, &S::LoggingMaxDays, &S::SetLoggingMaxDays),
        P::Make<QString>("LogDirectory", Logging, "Directory", QString(), &S::LogDirectory, &S::SetLogDirectory),

        // Sounds
        P::Make<QString>("SoundPathsScanned", Sounds, "PathsScanned", QString(), &S::SoundPathsScanned,
                         &S::SetSoundPathsScanned),
        P::Make<QString>("SoundAllProcessed", Sounds, "AllProcessed", QString(), &S::SoundAllProcessed,
                         &S::SetSoundAllProcessed),
        P::Make<QString>("SoundScanComplete", Sounds, "ScanComplete", QString(), &S::SoundScanComplete,
                         &S::SetSoundScanComplete),
    };
    return Table;
}

TAppSettings& AppSettings()
{
    return TAppSettings::Current();
}

// ---- Accessors with side effects ----------------------------------------------

QString TAppSettings::CurrentLanguage() const
{
    // The language is not held in FValues; the platform layer owns it, so reading and writing both
    // go there and FLock is not involved.
    return AppSettingsPlatform::CurrentLanguage();
}

// An empty value selects the language of the operating system. The table's default is an empty
// string, so applying that default has the same effect.
void TAppSettings::SetCurrentLanguage(const QString& AValue)
{
    AppSettingsPlatform::SetCurrentLanguage(AValue.isEmpty() ? AppSettingsPlatform::OSLanguage() : AValue);
}

// An empty value is turned into the documents folder when it is set, not when it is read. The
// getter therefore returns a concrete path, and a later move of the documents folder is not
// followed.
void TAppSettings::SetSaveResultsDirectory(const QString& AValue)
{
    Put(&TValues::SaveResultsDirectory, AValue.isEmpty() ? AppSettingsPlatform::DocumentsFolder() : AValue);
}

bool TAppSettings::UseLivePreview() const
{
    // Both fields are read under one lock, so the answer cannot mix an old preference with a new
    // view. With the preference on, vmTree gives false, and going back to vmTable gives true
    // again.
    std::lock_guard guard(FLock);
    return FValues.UseLivePreview && FValues.ViewMode == vmTable;
}

void TAppSettings::SetDisableMonitor(bool AValue)
{
    // The value is stored before any file work, so it holds even when the marker cannot be created
    // or removed.
    Put(&TValues::DisableMonitor, AValue);
    // The marker tells a monitor run started by the scheduler to end at once;
    // it is a convenience, so nothing here may fail the setter.
    try {
        const QString folder = AppSettingsPlatform::AppDataFolder();
        // Without a folder the marker's path would be just its bare name, which would place it in
        // the current working directory.
        if (folder.isEmpty())
            return;
        // No separator is added here, so the folder string has to end with one for the marker to
        // land inside it.
        const QString marker = folder + MonitorMarkerName;
        if (AValue) {
            // ForceFolder runs only when a marker has to be created, so switching the option off
            // never creates the data folder.
            if (!QFileInfo::exists(marker) && ForceFolder(folder)) {
                QFile file(marker);
                // NewOnly makes the open fail if another process created the marker after the
                // check above, which leaves that file untouched. Nothing is written, because the
                // file's existence is the whole signal.
                if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                    file.close();
            }
        } else if (QFileInfo::exists(marker)) {
            QFile::remove(marker);
        }
    } catch (...) {
    }
}

void TAppSettings::SetAppTheme(TAppThemeMode AValue)
{
    // An enum variable can carry a number that names no member if it was cast from an integer, so
    // the range is tested here. A refused value leaves the present theme in place and sends no
    // message.
    if (AValue < TAppThemeMode::Light || AValue > TAppThemeMode::OS) {
        LogRefused(QStringLiteral("Settings value refused (AppTheme): "), QString::number(static_cast<int>(AValue)));
        return;
    }
    Synchronize([this, AValue] {
        {
            // The inner block ends the lock before the message is sent. A handler may call getters
            // such as UseLivePreview, which take FLock themselves, and must not find it still
            // held.
            std::lock_guard guard(FLock);
            // This return leaves the whole lambda, not just the block, so setting the theme
            // already in use sends nothing.
            if (FValues.AppTheme == AValue)
                return;
            FValues.AppTheme = AValue;
        }
        TMessageManager::DefaultManager().Send<TThemeChangedMessage>(this);
    });
}

void TAppSettings::SetViewMode(TViewMode AValue)
{
    // ViewModeCount is one past the last mode, hence >= here, while the theme check compares with
    // its last member and uses >.
    if (AValue < vmTable || AValue >= ViewModeCount) {
        LogRefused(QStringLiteral("Settings value refused (ViewMode): "), QString::number(static_cast<int>(AValue)));
        return;
    }
    Synchronize([this, AValue] {
        {
            // The mode is stored and the lock released before the message goes out, so a handler
            // that asks UseLivePreview already gets the answer for the new view.
            std::lock_guard guard(FLock);
            if (FValues.ViewMode == AValue)
                return;
            FValues.ViewMode = AValue;
        }
        TMessageManager::DefaultManager().Send<TViewModeChangedMessage>(this);
    });
}

void TAppSettings::SetScanMode(TComparisonMode AValue)
{
    // The engine switches over the mode: a number that names none must never
    // reach it.
    if (AValue < 0 || AValue >= ComparisonModeCount) {
        LogRefused(QStringLiteral("Settings value refused (ScanMode): "), QString::number(static_cast<int>(AValue)));
        return;
    }
    Synchronize([this, AValue] {
        // The two messages bracket the write: a csmBefore handler can still read the old mode, a
        // csmAfter handler reads the new one. Unlike the theme and view setters there is no test
        // for an equal value, so setting the same mode again also sends the pair.
        TMessageManager::DefaultManager().Send<TChangeScanModeMessage>(this, csmBefore);
        PutSearch(&TFileSearchOptions::ScanMode, AValue);
        TMessageManager::DefaultManager().Send<TChangeScanModeMessage>(this, csmAfter);
    });
}

void TAppSettings::SetLogDirectory(const QString& AValue)
{
    const QString logFolder = AppSettingsPlatform::LogFolder();
    QString folder = AValue.isEmpty() ? logFolder : AValue;
    // The folder is created at once rather than at the first log write. A path that cannot be
    // created is replaced by the default log folder, so the stored value may differ from the one
    // passed in.
    if (!ForceFolder(folder)) {
        folder = logFolder;
        ForceFolder(folder);
    }
    Put(&TValues::LogDirectory, folder);
}

// Field is a pointer to member that names which of the sound paths to write, so their setters
// share one rule.
void TAppSettings::SetSoundPath(QString TValues::*Field, const QString& AValue)
{
    // Only a path to an existing file is kept. A folder, a missing file or an empty value is
    // stored as an empty string, which also clears the earlier choice.
    Put(Field, !AValue.isEmpty() && QFileInfo(AValue).isFile() ? AValue : QString());
}

void TAppSettings::SetSoundPathsScanned(const QString& AValue)
{
    SetSoundPath(&TValues::SoundPathsScanned, AValue);
}

void TAppSettings::SetSoundAllProcessed(const QString& AValue)
{
    SetSoundPath(&TValues::SoundAllProcessed, AValue);
}

void TAppSettings::SetSoundScanComplete(const QString& AValue)
{
    SetSoundPath(&TValues::SoundScanComplete, AValue);
}

bool TAppSettings::SetIgnoreList(const QStringList& AValue)
{
    // The list is accepted or refused as a whole: one entry with a line break among ten good ones
    // leaves the previous list unchanged and returns false.
    if (AnyHasLineBreak(AValue)) {
        LogRefused(QStringLiteral("Ignore list refused (an entry holds a line break): "), AValue.join(u' '));
        return false;
    }
    Put(&TValues::IgnoreList, AValue);
    return true;
}

bool TAppSettings::UseDarkTheme() const
{
    switch (AppTheme()) {
    case TAppThemeMode::Light: return false;
    case TAppThemeMode::Dark: return true;
    // The system is asked on each call, so the answer can change while the stored setting stays at
    // OS.
    case TAppThemeMode::OS: return AppSettingsPlatform::OSDarkMode();
    }
    // Reached only if the stored number names no theme; dark matches the default in the property
    // table.
    return true;
}

TScanSnapshot TAppSettings::ScanSnapshot() const
{
    // One lock covers all three parts, so the search options, ignore list and scan settings in a
    // snapshot belong to the same moment even if another thread is changing them.
    std::lock_guard guard(FLock);
    return TScanSnapshot{FValues.FileSearch, FValues.IgnoreList, FValues.ScanSettings};
}

void TAppSettings::SetMainFormGeometrySource(TMainFormGeometrySource ASource)
{
    FMainFormGeometry = std::move(ASource);
}

// ---- Reset, version, profile ----------------------------------------------------

void TAppSettings::ResetToDefaults(bool IsUserAction)
{
    {
        // The surrounding block matters: the pause has to end before NotifyChanged below, or that
        // message would be suppressed as well. A caller that had notifications disabled gets them
        // back disabled.
        TNotificationsPause pause(*this);
        // The base reset goes first, so the values stored by the calls below are the ones that
        // remain.
        TSettings::ResetToDefaults(IsUserAction);
        SetIgnoreExternal(QDateTime());
        // Empty strings are passed through the setters on purpose: this one resolves to the
        // documents folder and SetLogDirectory to the default log folder, which is created if
        // missing.
        SetSaveResultsDirectory(QString());
        SetSoundPathsScanned(QString());
        SetSoundAllProcessed(QString());
        SetSoundScanComplete(QString());
        SetLogDirectory(QString());
        // Written with Put rather than SetIgnoreList, whose refusal would leave the user's old
        // list in place after a reset.
        Put(&TValues::IgnoreList, AppSettingsPlatform::ProtectedPaths());
        ApplyDefaultScanOptions();
        // The version has to be inserted after the clearing. In the other order it would be
        // erased, and IsNewVersion would report a new version straight after a reset.
        RawValues().clear();
        RawValues().insert(AppVersionKey, AppSettingsPlatform::AppVersion());
        // A reset started by the program ends with the defaults from ApplyDefaultScanOptions; this
        // further step is kept for one the user asked for.
        if (IsUserAction)
            ResetScanSettings();
    }
    NotifyChanged();
}

// The scan options' defaults; the per-mode caches and the automatic-selection
// fields stay as they are.
void TAppSettings::ApplyDefaultScanOptions()
{
    // Takes FLock itself, so it must be called without the lock held, as ResetToDefaults does.
    std::lock_guard guard(FLock);
    TScanSettings& s = FValues.ScanSettings;
    s.FMinFileSize = -1;
    s.FMaxFileSize = -1;
    s.FSimilarityThreshold = 80;

    s.FImageComparison.SetEnableRotation(false);
    s.FImageComparison.SetUseEmbeddedThumbnails(true);
    s.FImageComparison.SetUseGrayscale(true);
    s.FImageComparison.SetAccuracy(3);
    s.FImageComparison.SetImageSize(128);

    s.FMusicScanInfo.SetUseFingerprint(false);
    // The flag sets are assigned whole, not added to, so a tag such as mfGenre chosen earlier is
    // dropped here. Artist and title are the two tags set, and both are also among the eight
    // columns below.
    s.FMusicScanInfo.FTags.FFlags = TMusicFlags{mfArtist, mfTitle};
    s.FMusicScanInfo.FColumns.FFlags =
        TMusicFlags{mfAlbum, mfArtist, mfBitRate, mfDuration, mfGenre, mfTitle, mfTrack, mfYear};

    s.FEmailScanInfo.FFlags = TEmailFlags{efContent, efFrom, efSubject};
}

bool TAppSettings::IsNewVersion() const
{
    // A key that is absent yields an empty string, which the next line treats as a new version.
    const QString stored = RawValues().value(AppVersionKey).toString();
    // Any difference counts, not just a higher number: with 2.0 stored and 1.9 running the result
    // is true. The separate test for empty still gives true if the running version is empty too,
    // where the comparison alone would find them equal.
    return stored.isEmpty() || stored != AppSettingsPlatform::AppVersion();
}

void TAppSettings::AdjustForVeskoScan()
{
    // Fetched before the lock is taken, so other threads do not wait on the platform call.
    const QStringList protectedPaths = AppSettingsPlatform::ProtectedPaths();
    std::lock_guard guard(FLock);
    // Writes the fields directly, so no setter runs and no message is sent. Compared with the
    // table's defaults just two options differ: RemoveEmptyFolders is on instead of off, and
    // CacheFileInfo is off instead of on. The scan mode is left as it was.
    TFileSearchOptions& o = FValues.FileSearch;
    o.SkipSysAppFolders = true;
    o.SkipTrash = true;
    o.SkipSymbolicLinks = true;
    o.SkipCloudSynced = true;
    o.SkipSysFiles = true;
    o.IncludeHidden = true;
    o.ScanSubdirectories = true;
    o.RemoveEmptyFolders = true;

    o.SkipJunctionPoints = false;
    o.SkipTemporary = false;
    o.SkipHardLinks = false;
    o.SkipZeroSize = false;
    o.SkipCompressed = false;
    o.SkipXMP = false;
    o.ScanArchives = false;
    o.IncludeFileName = false;
    o.IncludeExtension = false;
    o.ExcludeContainer = false;
    o.RemoveEmptyFiles = false;
    o.CacheFileInfo = false;

    // Replaces the list instead of extending it, so entries the user added are gone afterwards.
    FValues.IgnoreList = protectedPaths;
}

// ---- Export -----------------------------------------------------------------------

void TAppSettings::SaveToStream(QIODevice* Stream)
{
    if (!Stream)
        return;
    // Build the text apart from the stream, redact it, and only then let it
    // reach the stream, so no secret is ever written there.
    TMemIniFile ini;
    // Text already in a readable stream is loaded first, and the settings are then written over
    // it. readAll starts at the current position, so a stream standing at its end contributes
    // nothing.
    if (Stream->isReadable())
        ini.SetText(Stream->readAll());
    SaveToIni(&ini);
    // Has to follow SaveToIni, which fills in the current values. Working on the merged text, it
    // also covers what came from the stream's earlier content.
    RedactSecrets(ini);
    TMemIniFile target(Stream);
    target.SetText(ini.ToBytes());
    target.UpdateFile();
}
