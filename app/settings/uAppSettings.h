#pragma once

// The application's own settings: every section and value Korvane stores,
// built on the general store of Common.Settings.

#include "Common.CodeUtils.h"
#include "Common.Settings.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Options.h"
#include "uScanTypes.Records.h"

#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <type_traits>

// The application's one settings object and the records it keeps.

// Sent by the settings after a reset or a load (sender: the settings object).
class TSettingsChangedMessage final : public TMessageBase {};
// The colour theme changed (sender: the settings object).
class TThemeChangedMessage final : public TMessageBase {};

// Stored as ordinals: never reorder.
enum class TAppThemeMode : int { Light = 0, Dark = 1, OS = 2 };
// TFileSizeUnits (stored as its ordinal) is the size formatting's, Common.CodeUtils.

// The scan options the settings keep besides the declarative properties. A
// plain value: copying it gives a consistent set for a scan to read.
struct TScanSettings
{
    qint64 FMaxFileSize = -1;   // bytes; -1 = no limit
    qint64 FMinFileSize = -1;   // bytes; -1 = no limit
    // Per-mode folders and masks, by MakeCompositeKey(section, key). Every key
    // in them is written at each save and reloaded at each load.
    QMap<QString, QStringList> FFolders;
    QMap<QString, QString> FMasks;
    TMusicScanInfo FMusicScanInfo;
    TEmailScanInfo FEmailScanInfo;
    std::uint8_t FDefaultAutoSelection = 17;   // selection rule 1..18
    QString FAutoSelKeepFolder;
    QString FAutoSelKeepFileType;
    bool FAutoSelIncludeSubfolders = false;
    int FSimilarityThreshold = 80;   // per cent
    TImageComparisonSettings FImageComparison;

    qint64 MaxFileSize() const { return FMaxFileSize; }
    void SetMaxFileSize(qint64 AValue) { FMaxFileSize = AValue; }
    qint64 MinFileSize() const { return FMinFileSize; }
    void SetMinFileSize(qint64 AValue) { FMinFileSize = AValue; }
    const TMusicScanInfo& MusicScanInfo() const { return FMusicScanInfo; }
    void SetMusicScanInfo(const TMusicScanInfo& AValue) { FMusicScanInfo = AValue; }
    const TEmailScanInfo& EmailScanInfo() const { return FEmailScanInfo; }
    void SetEmailScanInfo(const TEmailScanInfo& AValue) { FEmailScanInfo = AValue; }
    std::uint8_t DefaultAutoSelection() const { return FDefaultAutoSelection; }
    void SetDefaultAutoSelection(std::uint8_t AValue) { FDefaultAutoSelection = AValue; }
    const QString& AutoSelKeepFolder() const { return FAutoSelKeepFolder; }
    void SetAutoSelKeepFolder(const QString& AValue) { FAutoSelKeepFolder = AValue; }
    const QString& AutoSelKeepFileType() const { return FAutoSelKeepFileType; }
    void SetAutoSelKeepFileType(const QString& AValue) { FAutoSelKeepFileType = AValue; }
    bool AutoSelIncludeSubfolders() const { return FAutoSelIncludeSubfolders; }
    void SetAutoSelIncludeSubfolders(bool AValue) { FAutoSelIncludeSubfolders = AValue; }
    int SimilarityThreshold() const { return FSimilarityThreshold; }
    void SetSimilarityThreshold(int AValue) { FSimilarityThreshold = AValue; }
    const TImageComparisonSettings& ImageComparison() const { return FImageComparison; }
    void SetImageComparison(const TImageComparisonSettings& AValue) { FImageComparison = AValue; }

    bool operator==(const TScanSettings&) const = default;
};

// The options of section "File Search" that the local scanners read.
struct TFileSearchOptions
{
    TComparisonMode ScanMode = cmSHA256;
    bool SkipSysAppFolders = true;
    bool SkipJunctionPoints = false;
    bool SkipHardLinks = false;
    bool SkipTemporary = false;
    bool SkipTrash = true;
    bool SkipSymbolicLinks = true;
    bool SkipCloudSynced = true;
    bool SkipZeroSize = false;
    bool SkipSysFiles = true;
    bool SkipCompressed = false;
    bool SkipXMP = false;
    bool ScanArchives = false;
    bool RemoveEmptyFolders = false;
    bool RemoveEmptyFiles = false;
    bool IncludeHidden = true;
    bool IncludeFileName = false;
    bool IncludeExtension = false;
    bool ScanSubdirectories = true;
    bool ExcludeContainer = false;
    bool CacheFileInfo = true;

    bool operator==(const TFileSearchOptions&) const = default;
};

// Everything a scan reads from the settings, copied in one step. The engine
// takes it at scan start and hands it to its workers, so they never read the
// live object while the user changes it.
struct TScanSnapshot
{
    TFileSearchOptions FileSearch;
    QStringList IgnoreList;
    TScanSettings ScanSettings;
};

// Where the main window stands, for the "UI" section.
struct TMainFormGeometry
{
    int WindowState = 0;   // 0 normal, 1 minimised, 2 maximised
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
};

// The application's settings. Properties are kept in the settings file by the
// generic store (registration table below); the hand-written sections (window,
// columns, version, scan options, ignore list, per-mode values) are read and
// written around it.
//
// Every property read and write is guarded, so any thread may read; a scan
// should still take ScanSnapshot() once at its start so that its options stay
// consistent. The file operations (load, save, the per-mode Get/Save calls)
// belong to the main thread. The message-sending setters (AppTheme, ViewMode,
// ScanMode) run their work on the main thread and wait for it.
class TAppSettings final : public TSettings<TAppSettings, TSettingsChangedMessage>
{
public:
    static QString ClassName() { return QStringLiteral("TAppSettings"); }
    static const std::vector<TProperty>& PersistentProperties();

    // ---- Preferences ----
    // The translation controller's language; an empty code selects the
    // system's language.
    QString CurrentLanguage() const;
    void SetCurrentLanguage(const QString& AValue);
    bool ShowTips() const { return Get(&TValues::ShowTips); }
    void SetShowTips(bool AValue) { Put(&TValues::ShowTips, AValue); }
    bool AutoSaveResults() const { return Get(&TValues::AutoSaveResults); }
    void SetAutoSaveResults(bool AValue) { Put(&TValues::AutoSaveResults, AValue); }
    bool EnablePreview() const { return Get(&TValues::EnablePreview); }
    void SetEnablePreview(bool AValue) { Put(&TValues::EnablePreview, AValue); }
    bool KeepFolderStructure() const { return Get(&TValues::KeepFolderStructure); }
    void SetKeepFolderStructure(bool AValue) { Put(&TValues::KeepFolderStructure, AValue); }
    bool DisableSafetyLock() const { return Get(&TValues::DisableSafetyLock); }
    void SetDisableSafetyLock(bool AValue) { Put(&TValues::DisableSafetyLock, AValue); }
    // An empty folder becomes the user's Documents folder.
    QString SaveResultsDirectory() const { return Get(&TValues::SaveResultsDirectory); }
    void SetSaveResultsDirectory(const QString& AValue);
    QString FolderToMoveDups() const { return Get(&TValues::FolderToMoveDups); }
    void SetFolderToMoveDups(const QString& AValue) { Put(&TValues::FolderToMoveDups, AValue); }
    bool CheckForUpdates() const { return Get(&TValues::CheckForUpdates); }
    void SetCheckForUpdates(bool AValue) { Put(&TValues::CheckForUpdates, AValue); }
    // The https address of the update information; empty: no update check.
    QString UpdateURL() const { return Get(&TValues::UpdateURL); }
    void SetUpdateURL(const QString& AValue) { Put(&TValues::UpdateURL, AValue); }
    // The publisher's Ed25519 key (base64 of the raw 32 bytes) that an update
    // package's signature must verify against; without one nothing is installed.
    QString UpdatePublicKey() const { return Get(&TValues::UpdatePublicKey); }
    void SetUpdatePublicKey(const QString& AValue) { Put(&TValues::UpdatePublicKey, AValue); }
    // Whether updates can be checked for at all: an address to ask and a key
    // to verify what it offers are both set. Without them "Update" and the
    // start-up check stay hidden and nothing is asked.
    bool UpdateCheckConfigured() const
    {
        return !UpdateURL().trimmed().isEmpty() && !UpdatePublicKey().trimmed().isEmpty();
    }
    bool HardwareAcceletaion() const { return Get(&TValues::HardwareAcceletaion); }
    void SetHardwareAcceletaion(bool AValue) { Put(&TValues::HardwareAcceletaion, AValue); }
    // The stored flag, and only in the table view.
    bool UseLivePreview() const;
    // The user's stored choice, whatever the view (what the file keeps).
    bool UseLivePreviewSetting() const { return Get(&TValues::UseLivePreview); }
    void SetUseLivePreview(bool AValue) { Put(&TValues::UseLivePreview, AValue); }
    bool MaximizeOnStartup() const { return Get(&TValues::MaximizeOnStartup); }
    void SetMaximizeOnStartup(bool AValue) { Put(&TValues::MaximizeOnStartup, AValue); }
    // True also creates the ".lockmon" marker in the data folder, False
    // removes it; failures there are ignored.
    bool DisableMonitor() const { return Get(&TValues::DisableMonitor); }
    void SetDisableMonitor(bool AValue);
    // When the user last dismissed the duplicate notice; null: never.
    QDateTime IgnoreExternal() const { return Get(&TValues::IgnoreExternal); }
    void SetIgnoreExternal(const QDateTime& AValue) { Put(&TValues::IgnoreExternal, AValue); }
    // A change sends TThemeChangedMessage.
    TAppThemeMode AppTheme() const { return Get(&TValues::AppTheme); }
    void SetAppTheme(TAppThemeMode AValue);
    bool FastPreview() const { return Get(&TValues::FastPreview); }
    void SetFastPreview(bool AValue) { Put(&TValues::FastPreview, AValue); }
    bool ColorUnsafeSelection() const { return Get(&TValues::ColorUnsafeSelection); }
    void SetColorUnsafeSelection(bool AValue) { Put(&TValues::ColorUnsafeSelection, AValue); }
    bool AutoRemoveResolved() const { return Get(&TValues::AutoRemoveResolved); }
    void SetAutoRemoveResolved(bool AValue) { Put(&TValues::AutoRemoveResolved, AValue); }
    TFileSizeUnits FileSizeUnits() const { return Get(&TValues::FileSizeUnits); }
    void SetFileSizeUnits(TFileSizeUnits AValue) { Put(&TValues::FileSizeUnits, AValue); }
    bool SafeSelection() const { return Get(&TValues::SafeSelection); }
    void SetSafeSelection(bool AValue) { Put(&TValues::SafeSelection, AValue); }
    bool CumulativeSelection() const { return Get(&TValues::CumulativeSelection); }
    void SetCumulativeSelection(bool AValue) { Put(&TValues::CumulativeSelection, AValue); }
    bool PreventLogoff() const { return Get(&TValues::PreventLogoff); }
    void SetPreventLogoff(bool AValue) { Put(&TValues::PreventLogoff, AValue); }
    // A change sends TViewModeChangedMessage.
    TViewMode ViewMode() const { return Get(&TValues::ViewMode); }
    void SetViewMode(TViewMode AValue);

    // ---- File Search ----
    // Sends TChangeScanModeMessage csmBefore, stores, sends csmAfter, even for
    // the current value. A value that names no scan mode is refused.
    TComparisonMode ScanMode() const { return GetSearch(&TFileSearchOptions::ScanMode); }
    void SetScanMode(TComparisonMode AValue);
    bool SkipSysAppFolders() const { return GetSearch(&TFileSearchOptions::SkipSysAppFolders); }
    void SetSkipSysAppFolders(bool AValue) { PutSearch(&TFileSearchOptions::SkipSysAppFolders, AValue); }
    bool SkipJunctionPoints() const { return GetSearch(&TFileSearchOptions::SkipJunctionPoints); }
    void SetSkipJunctionPoints(bool AValue) { PutSearch(&TFileSearchOptions::SkipJunctionPoints, AValue); }
    bool SkipHardLinks() const { return GetSearch(&TFileSearchOptions::SkipHardLinks); }
    void SetSkipHardLinks(bool AValue) { PutSearch(&TFileSearchOptions::SkipHardLinks, AValue); }
    bool SkipTemporary() const { return GetSearch(&TFileSearchOptions::SkipTemporary); }
    void SetSkipTemporary(bool AValue) { PutSearch(&TFileSearchOptions::SkipTemporary, AValue); }
    bool SkipTrash() const { return GetSearch(&TFileSearchOptions::SkipTrash); }
    void SetSkipTrash(bool AValue) { PutSearch(&TFileSearchOptions::SkipTrash, AValue); }
    bool SkipSymbolicLinks() const { return GetSearch(&TFileSearchOptions::SkipSymbolicLinks); }
    void SetSkipSymbolicLinks(bool AValue) { PutSearch(&TFileSearchOptions::SkipSymbolicLinks, AValue); }
    bool SkipCloudSynced() const { return GetSearch(&TFileSearchOptions::SkipCloudSynced); }
    void SetSkipCloudSynced(bool AValue) { PutSearch(&TFileSearchOptions::SkipCloudSynced, AValue); }
    bool SkipZeroSize() const { return GetSearch(&TFileSearchOptions::SkipZeroSize); }
    void SetSkipZeroSize(bool AValue) { PutSearch(&TFileSearchOptions::SkipZeroSize, AValue); }
    bool SkipSysFiles() const { return GetSearch(&TFileSearchOptions::SkipSysFiles); }
    void SetSkipSysFiles(bool AValue) { PutSearch(&TFileSearchOptions::SkipSysFiles, AValue); }
    bool SkipCompressed() const { return GetSearch(&TFileSearchOptions::SkipCompressed); }
    void SetSkipCompressed(bool AValue) { PutSearch(&TFileSearchOptions::SkipCompressed, AValue); }
    bool SkipXMP() const { return GetSearch(&TFileSearchOptions::SkipXMP); }
    void SetSkipXMP(bool AValue) { PutSearch(&TFileSearchOptions::SkipXMP, AValue); }
    bool ScanArchives() const { return GetSearch(&TFileSearchOptions::ScanArchives); }
    void SetScanArchives(bool AValue) { PutSearch(&TFileSearchOptions::ScanArchives, AValue); }
    bool RemoveEmptyFolders() const { return GetSearch(&TFileSearchOptions::RemoveEmptyFolders); }
    void SetRemoveEmptyFolders(bool AValue) { PutSearch(&TFileSearchOptions::RemoveEmptyFolders, AValue); }
    bool RemoveEmptyFiles() const { return GetSearch(&TFileSearchOptions::RemoveEmptyFiles); }
    void SetRemoveEmptyFiles(bool AValue) { PutSearch(&TFileSearchOptions::RemoveEmptyFiles, AValue); }
    bool IncludeHidden() const { return GetSearch(&TFileSearchOptions::IncludeHidden); }
    void SetIncludeHidden(bool AValue) { PutSearch(&TFileSearchOptions::IncludeHidden, AValue); }
    bool IncludeFileName() const { return GetSearch(&TFileSearchOptions::IncludeFileName); }
    void SetIncludeFileName(bool AValue) { PutSearch(&TFileSearchOptions::IncludeFileName, AValue); }
    bool IncludeExtension() const { return GetSearch(&TFileSearchOptions::IncludeExtension); }
    void SetIncludeExtension(bool AValue) { PutSearch(&TFileSearchOptions::IncludeExtension, AValue); }
    bool ScanSubdirectories() const { return GetSearch(&TFileSearchOptions::ScanSubdirectories); }
    void SetScanSubdirectories(bool AValue) { PutSearch(&TFileSearchOptions::ScanSubdirectories, AValue); }
    bool ExcludeContainer() const { return GetSearch(&TFileSearchOptions::ExcludeContainer); }
    void SetExcludeContainer(bool AValue) { PutSearch(&TFileSearchOptions::ExcludeContainer, AValue); }
    bool CacheFileInfo() const { return GetSearch(&TFileSearchOptions::CacheFileInfo); }
    void SetCacheFileInfo(bool AValue) { PutSearch(&TFileSearchOptions::CacheFileInfo, AValue); }
    TFileSearchOptions FileSearchOptions() const { return Get(&TValues::FileSearch); }

    // ---- Confirmations ----
    bool ConfirmClearResults() const { return Get(&TValues::ConfirmClearResults); }
    void SetConfirmClearResults(bool AValue) { Put(&TValues::ConfirmClearResults, AValue); }
    bool ConfirmRemoveResolved() const { return Get(&TValues::ConfirmRemoveResolved); }
    void SetConfirmRemoveResolved(bool AValue) { Put(&TValues::ConfirmRemoveResolved, AValue); }
    bool ConfirmReplace() const { return Get(&TValues::ConfirmReplace); }
    void SetConfirmReplace(bool AValue) { Put(&TValues::ConfirmReplace, AValue); }
    bool DisableWelcomeScreen() const { return Get(&TValues::DisableWelcomeScreen); }
    void SetDisableWelcomeScreen(bool AValue) { Put(&TValues::DisableWelcomeScreen, AValue); }
    bool ConfirmAppExit() const { return Get(&TValues::ConfirmAppExit); }
    void SetConfirmAppExit(bool AValue) { Put(&TValues::ConfirmAppExit, AValue); }
    bool SkipStep2() const { return Get(&TValues::SkipStep2); }
    void SetSkipStep2(bool AValue) { Put(&TValues::SkipStep2, AValue); }

    // ---- Logging ----
    int LoggingLevel() const { return Get(&TValues::LoggingLevel); }   // 0 none .. 3 all
    void SetLoggingLevel(int AValue) { Put(&TValues::LoggingLevel, AValue); }
    int LoggingMaxDays() const { return Get(&TValues::LoggingMaxDays); }
    void SetLoggingMaxDays(int AValue) { Put(&TValues::LoggingMaxDays, AValue); }
    // Empty, or a folder that cannot be created, becomes the log folder.
    QString LogDirectory() const { return Get(&TValues::LogDirectory); }
    void SetLogDirectory(const QString& AValue);

    // ---- Sounds (a path is kept only while that file exists) ----
    QString SoundPathsScanned() const { return Get(&TValues::SoundPathsScanned); }
    void SetSoundPathsScanned(const QString& AValue);
    QString SoundAllProcessed() const { return Get(&TValues::SoundAllProcessed); }
    void SetSoundAllProcessed(const QString& AValue);
    QString SoundScanComplete() const { return Get(&TValues::SoundScanComplete); }
    void SetSoundScanComplete(const QString& AValue);

    // ---- Not in the declarative table ----
    // Folders and masks inside which the application does nothing. An entry
    // holding a line break is refused (false, nothing changed).
    QStringList IgnoreList() const { return Get(&TValues::IgnoreList); }
    bool SetIgnoreList(const QStringList& AValue);
    // Light: false, Dark: true, OS: the system's appearance.
    bool UseDarkTheme() const;
    TScanSettings ScanSettings() const { return Get(&TValues::ScanSettings); }
    void SetScanSettings(const TScanSettings& AValue) { Put(&TValues::ScanSettings, AValue); }
    // One consistent copy of everything a scan reads.
    TScanSnapshot ScanSnapshot() const;

    // ---- Store overrides ----
    // Every default restored; IsUserAction also removes every mode's
    // automatic-selection keys from the file. Keeps the per-mode caches.
    void ResetToDefaults(bool IsUserAction) override;
    // The declarative properties (OnlyValues filters them), then every
    // hand-written section, then the change message.
    void LoadFromIni(TMemIniFile* Ini, const QStringList& OnlyValues) override;
    // The declarative properties, the hand-written sections, the write-back.
    void SaveToIni(TMemIniFile* Ini) override;
    // As the store's, with client secrets and tokens redacted: this text is
    // for the log and support, never for reading back.
    void SaveToStream(QIODevice* Stream) override;

    // The settings block of a scan file: the settings as INI text with BOM,
    // without client secrets and without any scanner data section.
    QByteArray ScanFileSettingsText();
    // Applies what a scan file may change: the scan mode, "File Search",
    // "ScanOptions", "ImageComparison", the "Music.*" and "Email.Settings"
    // sections, and the folders and masks of the loaded mode (its section
    // names from AModeInfo, asked once the mode is set). Everything else
    // (sign-ins, addresses, the ignore list, safety switches, the log
    // folder, sounds) stays, and so does the settings file name.
    void LoadScanFileSettings(const QByteArray& AIniText,
                              const std::function<TSettingsInfo(TComparisonMode)>& AModeInfo = {});
    // Loads a profile (a whole settings file) without making it the file the
    // settings are saved to. The update's key and address are never taken
    // from a profile.
    void LoadProfile(const QString& AFileName);
    // Writes the settings as a profile into AFileName (entries of an earlier
    // file there are kept), without the update's key and address; the
    // settings file stays the target of later saves.
    void SaveProfile(const QString& AFileName);

    // True when the settings were last saved by another version or by none.
    bool IsNewVersion() const;
    // The whole-disk profile's scan options and a fresh protected-path list.
    void AdjustForVeskoScan();

    // ---- Per-mode values (main thread) ----
    // The cached list, else read from the file (missing: empty) and cached.
    QStringList GetFolders(const QString& Section, const QString& Name);
    // Caches the list for the next save. A folder holding a line break is
    // refused (false, nothing changed).
    bool SaveFolders(const QStringList& Folders, const QString& Section, const QString& Name);
    QString GetMasks(const QString& Section, const QString& Name);
    void SaveMasks(const QString& Masks, const QString& Section, const QString& Name);
    // Every entry of the section as "name=value", in file order.
    QStringList GetScanData(const QString& SectionName);
    // Writes each "name=value" into the section at once; other keys stay. Only
    // when the settings file exists. Refresh tokens are never written.
    void SaveScanData(const QStringList& aData, const QString& SectionName);
    void LoadScanSettings(const QString& SectionName);
    void SaveScanSettings(const QString& SectionName);
    // Removes the four automatic-selection keys from every section.
    void ResetScanSettings();
    // A string of any section of the settings file (the cloud scanners' client
    // credentials); Default when absent.
    QString ReadString(const QString& Section, const QString& Name, const QString& Default = QString());
    // Removes a key from the settings file for good (a sign-in moved to the
    // credential store). Nothing happens when the file does not exist.
    void DeleteKey(const QString& Section, const QString& Name);

    // Where the main window is; without a source the "UI" keys stay as they
    // are in the file. Installed by the main window.
    using TMainFormGeometrySource = std::function<std::optional<TMainFormGeometry>()>;
    void SetMainFormGeometrySource(TMainFormGeometrySource ASource);

private:
    friend class TSettings<TAppSettings, TSettingsChangedMessage>;
    TAppSettings() = default;

    struct TValues
    {
        bool ShowTips = true;
        bool AutoSaveResults = false;
        bool EnablePreview = false;
        bool KeepFolderStructure = true;
        bool DisableSafetyLock = false;
        QString SaveResultsDirectory;
        QString FolderToMoveDups;
        bool CheckForUpdates = true;
        QString UpdateURL;
        QString UpdatePublicKey;
        bool HardwareAcceletaion = false;
        bool UseLivePreview = true;
        bool MaximizeOnStartup = false;
        bool DisableMonitor = false;
        QDateTime IgnoreExternal;
        TAppThemeMode AppTheme = TAppThemeMode::Dark;
        bool FastPreview = true;
        bool ColorUnsafeSelection = true;
        bool AutoRemoveResolved = false;
        TFileSizeUnits FileSizeUnits = TFileSizeUnits::Auto;
        bool SafeSelection = true;
        bool CumulativeSelection = false;
        bool PreventLogoff = false;
        TViewMode ViewMode = vmTable;
        TFileSearchOptions FileSearch;
        bool ConfirmClearResults = true;
        bool ConfirmRemoveResolved = true;
        bool ConfirmReplace = true;
        bool DisableWelcomeScreen = false;
        bool ConfirmAppExit = true;
        bool SkipStep2 = false;
        int LoggingLevel = 3;
        int LoggingMaxDays = 7;
        QString LogDirectory;
        QString SoundPathsScanned;
        QString SoundAllProcessed;
        QString SoundScanComplete;
        QStringList IgnoreList;
        TScanSettings ScanSettings;
    };

    template <typename V>
    V Get(V TValues::*Field) const
    {
        std::lock_guard guard(FLock);
        return FValues.*Field;
    }
    template <typename V>
    void Put(V TValues::*Field, std::type_identity_t<V> Value)
    {
        std::lock_guard guard(FLock);
        FValues.*Field = std::move(Value);
    }
    template <typename V>
    V GetSearch(V TFileSearchOptions::*Field) const
    {
        std::lock_guard guard(FLock);
        return FValues.FileSearch.*Field;
    }
    template <typename V>
    void PutSearch(V TFileSearchOptions::*Field, std::type_identity_t<V> Value)
    {
        std::lock_guard guard(FLock);
        FValues.FileSearch.*Field = std::move(Value);
    }

    void SetSoundPath(QString TValues::*Field, const QString& AValue);
    void ApplyDefaultScanOptions();

    // The hand-written sections.
    void LoadHandWrittenSections(TMemIniFile& Ini);
    void SaveHandWrittenSections(TMemIniFile& Ini);
    void LoadColumns(const TMemIniFile& Ini);
    void SaveColumns(TMemIniFile& Ini);
    void LoadIgnoreList(const TMemIniFile& Ini);
    void LoadScanOptionsRecord(const TMemIniFile& Ini);
    void SaveScanOptionsRecord(TMemIniFile& Ini) const;
    void ReadAutoSelection(const TMemIniFile& Ini, const QString& SectionName);
    // Runs Body on the settings file, opened (created when missing) and
    // closed around it; an error is logged with FailureText and Body's
    // effects so far are kept.
    bool WithSettingsFile(const QString& FailureText, const std::function<void(TMemIniFile&)>& Body);
    bool SettingsFileExists() const;

    mutable std::mutex FLock;   // guards FValues
    TValues FValues;
    TMainFormGeometrySource FMainFormGeometry;
};

// The process-wide settings object, created on first use.
TAppSettings& AppSettings();
