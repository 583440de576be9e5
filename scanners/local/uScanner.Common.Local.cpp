#include "uScanner.Common.Local.h"

#include "Common.AppLog.h"
#include "Common.AppRuntime.h"
#include "Common.CodeUtils.h"
#include "Common.FileOps.Linux.h"
#include "Common.FolderEntry.Linux.h"
#include "Common.Guard.h"
#include "Common.ItemNames.h"
#include "Common.MountInfo.Linux.h"
#include "Common.OverlayLayers.Linux.h"
#include "Common.PathReach.Linux.h"
#include "Common.TranslationSupport.h"
#include "uAppSettings.h"
#include "uDeviceProbe.h"
#include "uPlatformUtils.h"
#include "uScanLeftOut.h"
#include "uScanner.Common.Local.Engine.h"
#include "uParallel.h"
#include "uUserOptions.h"
#include "uScanner.Filesystem.Hashing.h"

#include <QDir>
#include <QImage>
#include <QMimeData>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

// The walk never enters a pseudo file system (proc, sysfs, devtmpfs...); a
// file whose content lies on one is left out with these words.
constexpr char PseudoFileText[] = "File skipped (pseudo file system): ";

// ---- Paths -------------------------------------------------------------------

QString WithSlash(const QString& APath)
{
    return APath.isEmpty() || APath.endsWith(QLatin1Char('/')) ? APath : APath + QLatin1Char('/');
}

QString WithoutSlash(const QString& APath)
{
    QString path = APath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

QByteArray Native(const QString& APath)
{
    return FileOps::NativePath(APath);
}

// ---- Folders an empty-folder pass must never remove --------------------------

const QSet<QString>& SpecialFolders()
{
    static const QSet<QString> folders = [] {
        QSet<QString> set;
        auto add = [&set](const QString& APath) {
            if (!APath.isEmpty())
                set.insert(WithSlash(QDir::cleanPath(APath)));
        };
        add(QStringLiteral("/"));
        add(QDir::homePath());
        for (const auto location :
             {QStandardPaths::DesktopLocation, QStandardPaths::DocumentsLocation, QStandardPaths::DownloadLocation,
              QStandardPaths::MusicLocation, QStandardPaths::MoviesLocation, QStandardPaths::PicturesLocation,
              QStandardPaths::TempLocation, QStandardPaths::GenericDataLocation, QStandardPaths::GenericConfigLocation,
              QStandardPaths::GenericCacheLocation, QStandardPaths::RuntimeLocation})
            add(QStandardPaths::writableLocation(location));
        for (const QString& pattern : GetProtectedPaths()) {
            QString folder = pattern;
            while (folder.endsWith(QLatin1Char('*')))
                folder.chop(1);
            add(folder);
        }
        return set;
    }();
    return folders;
}

bool IsMountPoint(const QString& AFolder)
{
    // Cannot tell: treat as one.
    return MountInfo::IsMountRoot(AFolder).value_or(true);
}

bool MustKeepFolder(const QString& AFolder, const TScannerLocal* AOwner)
{
    return SpecialFolders().contains(AFolder) || IsTrashFolder(AFolder) || (AOwner && AOwner->IsBoundaryFolder(AFolder))
           || IsMountPoint(AFolder);
}

// ---- Folder rules ------------------------------------------------------------

// Exclude entries keep the user's case rule but are whole folders: "/a/Doc"
// does not exclude "/a/Documents/".
bool IsExcluded(const QString& AFolder, const QStringList& AExcludePaths)
{
    return std::any_of(AExcludePaths.cbegin(), AExcludePaths.cend(), [&](const QString& AEntry) {
        return !AEntry.isEmpty() && AFolder.startsWith(WithSlash(AEntry), Qt::CaseInsensitive);
    });
}

bool MatchesIgnoreEntry(const QString& AFolder, QString AEntry)
{
    if (IsLeftOutOfProtectedPattern(AFolder, AEntry))
        return false;
    if (!AEntry.endsWith(QLatin1Char('*')) && !AEntry.endsWith(QLatin1Char('/')))
        AEntry += QLatin1Char('/');
    if (AEntry == QLatin1String("*.*") || AEntry == QLatin1String("*"))
        return true;
    if (AFolder.startsWith(AEntry, Qt::CaseInsensitive))
        return true;
    if (AEntry.startsWith(QLatin1Char('*')) && AFolder.toLower().contains(AEntry.mid(1).toLower()))
        return true;
    return MatchWildcard(AEntry + QLatin1Char('*'), AFolder);
}

bool MatchesIgnoreList(const QString& AFolder, const QStringList& AIgnoreList, bool AExpandVars)
{
    for (const QString& raw : AIgnoreList) {
        // An empty entry would otherwise become "/" and ignore everything.
        const QString entry = AExpandVars ? ExpandEnvVars(raw) : raw;
        if (!entry.isEmpty() && MatchesIgnoreEntry(AFolder, entry))
            return true;
    }
    return false;
}

// A folder comparison walks the master folders first: a compared folder
// listed by the user that the walk has entered already lies inside a master
// (or is one), which "already scanned" would not tell. Judged by identity:
// the folder, or one above it, is a master folder.
const char* AlreadyScannedText(const QString& AFolder, const TScanConfig& AConfig)
{
    static constexpr char already[] = "Folder skipped (already scanned): ";
    const QString folder = WithSlash(AFolder);
    if (std::none_of(AConfig.ExcludePaths.cbegin(), AConfig.ExcludePaths.cend(),
                     [&folder](const QString& AEntry) { return !AEntry.isEmpty() && WithSlash(AEntry) == folder; }))
        return already;
    const std::vector<TFolderId> chain = OverlayLayers::FolderChain(folder);
    for (const QString& master : AConfig.IncludePaths) {
        struct stat st {};
        if (master.isEmpty() || PathReach::Stat(Native(master), st, true) != 0)
            continue;
        const auto at = std::find(chain.cbegin(), chain.cend(), TFolderId{st.st_dev, st.st_ino});
        if (at == chain.cbegin())
            return "Folder skipped (also a master folder): ";
        if (at != chain.cend())
            return "Folder skipped (inside a master folder): ";
    }
    return already;
}

// ---- Items -------------------------------------------------------------------

// The media types whose files may be compared without their XMP packet.
const QSet<QString>& XmpMediaExtensions()
{
    static const QSet<QString> extensions = [] {
        QSet<QString> set;
        for (const char* ext :
             {".DNG", ".GIF", ".JPG", ".JPEG", ".JP2", ".PNG", ".TIF", ".TIFF", ".SVG", ".ASF", ".WMA", ".WMV",
              ".FLV", ".AVI", ".WAV", ".AIFF", ".MOV", ".MO3", ".MP3", ".MPEG", ".MPG", ".MP2", ".MP4", ".SWF",
              ".HDV", ".PSD", ".PDF", ".PS", ".EPS", ".UCF", ".TGA", ".WMP", ".RAW", ".CR2", ".CR3", ".CRW",
              ".BAY", ".DCR", ".ERF", ".RAF", ".3FR", ".KDC", ".RWL", ".MEF", ".NEF", ".NRW", ".ORF", ".RW2",
              ".PEF", ".PTX", ".SRW", ".X3F", ".ARW", ".MRW", ".SR2", ".SRF"})
            set.insert(QString::fromLatin1(ext));
        return set;
    }();
    return extensions;
}

std::int64_t Milliseconds(std::int64_t ANanoseconds)
{
    // Floor division, so times before 1970 round the same way as after.
    std::int64_t ms = ANanoseconds / 1'000'000;
    if (ANanoseconds % 1'000'000 < 0)
        --ms;
    return ms;
}

const TLocalFile* AsLocal(const TFileInfo& AFile)
{
    // The skip rules ask several times for every file.
    return ItemCast<const TLocalFile>(&AFile);
}

const TLocalFolder* AsLocal(const TFolder& AFolder)
{
    return dynamic_cast<const TLocalFolder*>(&AFolder);
}

// Logged and counted among what the scan left out (a folder the user listed
// is named on its own).
void LogSkip(ILeftOutSink& ASink, const char* AText, const QString& AName, TLogLevel ALevel)
{
    LocalScannerEngine::LeaveOut(ASink, QLatin1String(AText), AName, ALevel);
}


// The rules for system and hidden files read only the last part of a path:
// the item's name, without building its full path (a name never holds a
// "/", so the answer is the same).
QString LastPart(const TFileInfo& AFile)
{
    QString name = AFile.Name();
    return name.isEmpty() || name.endsWith(QLatin1Char('/')) ? AFile.FullName() : name;
}

} // namespace

// ---- Hooks -------------------------------------------------------------------

TLocalScannerHooks& LocalScannerHooks()
{
    static TLocalScannerHooks hooks;
    return hooks;
}

// ---- TLocalFolder ------------------------------------------------------------

TLocalFolder::TLocalFolder(const QString& APath)
{
    TLocalFolder::SetName(APath);
}

QString TLocalFolder::DisplayName() const { return FDisplayName; }

bool TLocalFolder::Exists() const
{
    struct stat st {};
    return !FName.isEmpty() && PathReach::Stat(Native(FName), st, true) == 0 && S_ISDIR(st.st_mode);
}

bool TLocalFolder::IsEmpty() const
{
    const int handle = PathReach::Open(Native(FName), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = handle < 0 ? nullptr : ::fdopendir(handle);
    if (dir == nullptr) {
        if (handle >= 0)
            ::close(handle);
        return false;
    }
    bool empty = true;
    while (const dirent* entry = ::readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            empty = false;
            break;
        }
    ::closedir(dir);
    return empty;
}

std::unique_ptr<TFolder> TLocalFolder::Parent() const
{
    if (FName.isEmpty() || (FOwner && FOwner->IsBoundaryFolder(FName)))
        return nullptr;
    const QString path = WithoutSlash(FName);
    const QString parent = WithSlash(path.left(path.lastIndexOf(QLatin1Char('/')) + 1));
    if (parent == FName || parent.isEmpty())
        return nullptr;
    auto folder = std::make_unique<TLocalFolder>(parent);
    folder->SetOwner(FOwner);
    return folder;
}

void TLocalFolder::SetName(const QString& AValue)
{
    // NeedsLongPathPrefix never holds on Linux. An empty path stays empty
    // rather than becoming the root.
    FName = WithSlash(AValue);
    FDisplayName = ToPlatformPath(FName);
    FIdentity.reset();
    FIdentityRead = false;
    FListed = false;
}

bool TLocalFolder::Delete()
{
    return Guarded(QStringLiteral("Failed to delete directory: ") + FName, [&] {
        if (FName.isEmpty() || MustKeepFolder(FName, FOwner))
            return false;
        if (FOwner)
            FOwner->RememberFolderBeforeRemoval(WithoutSlash(FName));
        FileOps::RemoveEmptyFolder(WithoutSlash(FName));
        return IsPathGone(FName);
    });
}

const std::optional<TLocalFolder::TIdentity>& TLocalFolder::Identity() const
{
    if (!FIdentityRead) {
        FIdentityRead = true;
        struct stat target {};
        struct stat entry {};
        if (!FName.isEmpty() && PathReach::Stat(Native(FName), target, true) == 0
            && PathReach::Stat(Native(WithoutSlash(FName)), entry, false) == 0)
            FIdentity = TIdentity{S_ISLNK(entry.st_mode), target.st_dev, target.st_ino, std::nullopt};
    }
    return FIdentity;
}

void TLocalFolder::SetListedIdentity(const TDirRecord& ARecord, std::optional<dev_t> AParentDevice)
{
    FIdentity = TIdentity{ARecord.IsSymLink(), ARecord.Device, ARecord.Inode, AParentDevice};
    FIdentityRead = true;
    FListed = true;
}

LocalDirectory::TFolderRef TLocalFolder::ListingRef() const
{
    const QString& resolved = ResolvedPath();
    const QString& path = resolved.isEmpty() ? FName : resolved;
    const auto& identity = Identity();
    return identity ? LocalDirectory::TFolderRef(path, identity->Device, identity->Inode) : LocalDirectory::TFolderRef(path);
}

const QString& TLocalFolder::ResolvedPath() const
{
    if (!FResolvedPath) {
        QString real = WithSlash(LocalDirectory::RealPath(FName));
        FResolvedPath = real == FName ? QString() : std::move(real);
    }
    return *FResolvedPath;
}

void TLocalFolder::SetListedResolvedPath(const TLocalFolder& AParent, const TDirRecord& ARecord)
{
    if (ARecord.IsSymLink())
        return;
    const QString& parent = AParent.ResolvedPath();
    FResolvedPath = parent.isEmpty() ? QString() : parent + ARecord.Name + QLatin1Char('/');
}

// ---- TLocalFile --------------------------------------------------------------

TLocalFile::TLocalFile(const QString& AFolderPath, const TDirRecord& ARecord)
{
    FName = ARecord.Name;
    FPath = AFolderPath;
    TakeRecord(ARecord);
    if (!ARecord.ResolvedPath.isEmpty())
        FRealName = std::make_unique<const QString>(ARecord.ResolvedPath);
}

void TLocalFile::AllowSkipXMP(bool AScanSkipsXMP)
{
    // The option first: it is mostly off, and then no extension is made.
    FCanSkipXMP = AScanSkipsXMP && XmpMediaExtensions().contains(Extension().toUpper());
}

TLocalFile::~TLocalFile()
{
    if (FGroup) {
        // The last one added is the usual one to go (a list freed from its
        // end): no search for it.
        auto& files = FGroup->Files();
        if (!files.empty() && files.back() == this)
            files.pop_back();
        else
            files.erase(std::remove(files.begin(), files.end(), this), files.end());
        FGroup = nullptr;
    }
}

void TLocalFile::TakeRecord(const TDirRecord& ARecord)
{
    FKind = ARecord.Kind;
    FSize = ARecord.Size;
    FModifiedNs = ARecord.ModifiedNs;
    FChangedNs = ARecord.ChangedNs;
    FPermissions = static_cast<std::uint16_t>(ARecord.Mode & 07777);
    FDevice = ARecord.Device;
    FInode = ARecord.Inode;
    FLinkCount = static_cast<std::uint32_t>(std::min<nlink_t>(ARecord.LinkCount, UINT32_MAX));
}

QVariant TLocalFile::GetAttributeValue(TSupportedAttribute AAttr) const
{
    switch (AAttr) {
    case atGroup:
        return GroupNo();
    case atName:
        return Name();
    case atPath:
    case atURL:
        return Path();
    case atSize:
        return static_cast<qint64>(Size());
    case atModified:
        return Modified();
    default:
        return QVariant();
    }
}

QString TLocalFile::Drive() const
{
    TVolumeRoots roots;
    return DriveIn(roots);
}

QString TLocalFile::DriveIn(TVolumeRoots& ARoots) const
{
    const QString root = ARoots.RootOf(FPath);
    return root.isEmpty() ? FPath : root;
}

bool TLocalFile::Exists() const
{
    struct stat st {};
    return PathReach::Stat(Native(FullName()), st, true) == 0 && !S_ISDIR(st.st_mode);
}

QString TLocalFile::HintText() const
{
    const QString path = FullName();
    const QString label = Translate(QStringLiteral("File path(s) for this link"));
    if (::IsSymbolicLink(path)) {
        const QString target = GetSymLinkTarget(path);
        if (!target.isEmpty())
            return label + QStringLiteral(":\n") + target;
    } else if (::IsHardLink(path)) {
        const QStringList others = GetHardLinks(path);
        if (!others.isEmpty()) {
            QString text = label + QLatin1Char(':');
            for (const QString& other : others)
                text += QLatin1Char('\n') + other;
            return text;
        }
    }
    return QString();
}

// Made when asked, not kept, and in UTC: a local time costs glibc a stat of
// the time zone file, and a rule or a snapshot over a million items made one
// per item. Comparisons go by the moment; what shows a time converts it
// (LocalTimeOf).
QDateTime TLocalFile::Modified() const
{
    return QDateTime::fromMSecsSinceEpoch(Milliseconds(FModifiedNs), Qt::UTC);
}

QString TLocalFile::Path() const { return ToPlatformPath(FPath); }
bool TLocalFile::Ready() const { return true; }

QString TLocalFile::UUID() const
{
    return FRealName ? *FRealName : ToPlatformPath(FullName());
}

TFileInfo::TUUIDParts TLocalFile::UUIDParts() const
{
    // The folder's text is shared by all its items: nothing is copied.
    if (!FRealName)
        return {ToPlatformPath(FPath), FName};
    return {*FRealName, QString()};
}

bool TLocalFile::CanSkipXMP() const { return FCanSkipXMP; }
QString TLocalFile::GetRawPath() const { return FPath; }

TLocalFile::TEntryState TLocalFile::CheckEntry() const
{
    TEntryFacts now;
    const int err = TFolderEntry(FullName()).Examine(now);
    if (err == ENOENT)
        return TEntryState::esGone;
    if (err != 0)
        return TEntryState::esUnknown;
    return IsListedEntry(now) ? TEntryState::esUnchanged : TEntryState::esChanged;
}

namespace {
TEntryKind KindOf(const TEntryFacts& AFacts)
{
    if (AFacts.IsSymLink())
        return TEntryKind::ekSymLink;
    if (AFacts.IsFile())
        return TEntryKind::ekFile;
    return S_ISDIR(AFacts.EntryMode) ? TEntryKind::ekFolder : TEntryKind::ekOther;
}
} // namespace

bool TLocalFile::IsListedEntry(const TEntryFacts& ANow) const
{
    // A folder item (the empty-folder mode) is there or not. An inode of 0
    // means the item was not made from a listing: nothing to compare.
    if (!HasContentFacts())
        return KindOf(ANow) == FKind;
    return HoldsListedContent(ANow) && ANow.Device == FDevice && ANow.Inode == FInode && ANow.ChangedNs == FChangedNs;
}

bool TLocalFile::HoldsListedContent(const TEntryFacts& ANow) const
{
    return KindOf(ANow) == FKind && ANow.Size == FSize && ANow.ModifiedNs == FModifiedNs;
}

bool TLocalFile::HasContentFacts() const
{
    return FInode != 0 && (FKind == TEntryKind::ekFile || FKind == TEntryKind::ekSymLink);
}

void TLocalFile::Refresh()
{
    TDirRecord now;
    if (LocalDirectory::ReadRecord(FullName(), now) == 0)
        TakeRecord(now);
}

bool TLocalFile::TakeOwnEntry(const TEntryFacts& ANow)
{
    if (!HasContentFacts() || !HoldsListedContent(ANow))
        return false;
    FDevice = ANow.Device;
    FInode = ANow.Inode;
    FChangedNs = ANow.ChangedNs;
    return true;
}

bool TLocalFile::StorageKey(TStorageKey& AKey) const
{
    if (FKind != TEntryKind::ekFile || FInode == 0)
        return false;
    AKey = TStorageKey{static_cast<std::uint64_t>(FDevice), static_cast<std::uint64_t>(FInode), FLinkCount};
    return true;
}

bool TLocalFile::AcceptNewChangeTime()
{
    TEntryFacts now;
    if (!HasContentFacts() || TFolderEntry(FullName()).Examine(now) != 0 || now.Device != FDevice
        || now.Inode != FInode)
        return false;
    return TakeOwnEntry(now);
}

// ---- TScannerLocal: construction, features, settings -------------------------

TScannerLocal::TScannerLocal() = default;

void TScannerLocal::Activate()
{
    FSupportedFeatures = TScannerFeatures{
        sfSkipSysAppFolders, sfSkipSysFiles,       sfSkipTemporary,    sfSkipZero,       sfSkipCompressed,
        sfSkipSymLinks,      sfSkipCloudSynced,    sfSkipRecycler,     sfIncludeFileName, sfIncludeExtension,
        sfScanSubdirs,       sfIncludeHidden,      sfRemoveEmptyFolders, sfDirectPathInput, sfLocalFS,
        sfViewFileProperties, sfViewFile,          sfViewFileLocation, sfViewTrash,      sfFileMask,
        sfFileTypeFilter,    sfPreview,            sfKeepFolderStructure, sfWizard,      sfFileSizeLimits,
        sfSkipXMP,           sfDelete,             sfDragDrop,         sfMove,           sfRename,
        sfTrash,             sfUndo};
    FSupportedFeatures.Set(sfSymLink, CanCreateSymLinks());
    FSupportedFeatures.Set(sfHardLink, CanCreateHardLinks());
}

void TScannerLocal::Initialize()
{
    TScanner::Initialize();
    std::lock_guard guard(FLock);
    FEnteredFolders.clear();
    FMoveDestinations.clear();
    FCreatedFolders.clear();  // a new result set has no move left to undo
    FRemovedFolders.clear();
    FMountPoints.reset();
    FOverlayLayers.reset();
}

void TScannerLocal::Prepare(const TScanRequest& ARequest)
{
    TScanner::Prepare(ARequest);
    FSkipXMP = ARequest.Search.SkipXMP && SupportedFeatures().Contains(sfSkipXMP);
}

TScannerFeatures TScannerLocal::SupportedFeatures() { return FSupportedFeatures; }

std::vector<TSupportedAttribute> TScannerLocal::SupportedAttributes()
{
    return {atName, atPath, atSize, atGroup, atModified};
}

QString TScannerLocal::GetName() { return QString(); }

TSettingsInfo TScannerLocal::GetSettingsInfo()
{
    TSettingsInfo info;
    info.SectionName = QStringLiteral("Scan.Settings");
    info.DataSectionName = QStringLiteral("Scan.Settings.Data");
    info.IncludeFoldersName = QStringLiteral("IncludeFolders");
    info.ExcludeFoldersName = QStringLiteral("ExcludeFolders");
    info.IncludeMasksName = QStringLiteral("IncludeMasks");
    info.ExcludeMasksName = QStringLiteral("ExcludeMasks");
    info.DefaultIncludeMasks = QStringLiteral("*.*");
    return info;
}

bool TScannerLocal::ExactMatch() { return true; }
TProgressMethod TScannerLocal::ProgressMethod() { return spmDataSize; }
bool TScannerLocal::ScanExcludedFolders() { return false; }
void TScannerLocal::ProcessGroups(TGroupList&, TFileList&, TProcessingParams&) {}

bool TScannerLocal::AnalyzeFiles(TFileList& AFileList, bool APreliminary)
{
    if (APreliminary)
        ChooseReaders(AFileList);
    return TScanner::AnalyzeFiles(AFileList, APreliminary);
}

void TScannerLocal::ChooseReaders(const TFileList& AFiles)
{
    // Items at evenly spaced places of the list (in size order, so from many
    // folders and places on the disk); a look at every item cost 60 ms on
    // 80,000 of them. A device with too few files to be met here keeps the
    // answer of its flag.
    constexpr std::size_t Looks = 256;
    const std::size_t looks = std::min(AFiles.size(), Looks);
    std::map<dev_t, std::vector<const TLocalFile*>> met;
    for (std::size_t k = 0; k < looks; ++k) {
        const auto* file = dynamic_cast<const TLocalFile*>(AFiles[k * AFiles.size() / looks].get());
        if (file && file->Size() > 0 && file->Inode() != 0)
            met[file->Device()].push_back(file);
    }
    // Asked anew every scan: a device number may now belong to another disk.
    TDeviceReadSlot::ForgetLimits();
    for (const auto& [device, files] : met) {
        const std::size_t count = std::min(files.size(), TDeviceProbe::MaxSamples);
        std::vector<TProbeSample> samples;
        for (std::size_t i = 0; i < count; ++i) {
            const TLocalFile& file = *files[i * files.size() / count];
            samples.push_back({file.FullName(), file.Listed()});
        }
        const int readers = TDeviceProbe::Probe(device, samples);
        TDeviceReadSlot::SetLimit(device, readers);
        AppLog().WriteLog(QStringLiteral("Readers on device %1:%2: %3")
                              .arg(major(device))
                              .arg(minor(device))
                              .arg(readers),
                          TLogLevel::All);
    }
}

void TScannerLocal::SetContentEqualityProof(TContentEqualityProof AProof, TContentProofTaker ATaker)
{
    std::lock_guard guard(FLock);
    FContentProof = std::move(AProof);
    FContentProofTaker = std::move(ATaker);
}

TAttributeSortKey TScannerLocal::AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute)
{
    // The same order as the base's, without making a time per item, and the
    // name taken as it is, not through a variant.
    const TLocalFile* file = AsLocal(AFile);
    if (!file)
        return TScanner::AttributeSortKey(AFile, AAttribute);
    switch (AAttribute) {
    case atModified:
        return TAttributeSortKey::FromNumber(Milliseconds(file->ModifiedNs()));
    case atName:
        return TAttributeSortKey::FromText(file->Name());
    default:
        return TScanner::AttributeSortKey(AFile, AAttribute);
    }
}

QStringList TScannerLocal::GetBucketKeys(const TFileInfo& AFile)
{
    const TFileSearchOptions& options = Request().Search;
    if (options.IncludeFileName && options.IncludeExtension)
        return {AFile.Name().toLower()};
    if (options.IncludeFileName)
        return {AFile.NameNoExt().toLower()};
    if (options.IncludeExtension)
        return {AFile.Extension().toLower()};
    return TScanner::GetBucketKeys(AFile);
}

// ---- Facts the skip rules are built on --------------------------------------

bool TScannerLocal::IsAppFolder(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsAppFolder(AFolder.Name());
}

bool TScannerLocal::IsJunctionPoint(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsJunctionPoint(AFolder.Name());
}

bool TScannerLocal::IsSysFolder(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsSysFolder(AFolder.Name());
}

bool TScannerLocal::IsTempFolder(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsTempFolder(AFolder.Name());
}

bool TScannerLocal::IsTrashFolder(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsTrashFolder(AFolder.Name());
}

bool TScannerLocal::IsHidden(const TFolder& AFolder)
{
    return AsLocal(AFolder) && ::IsHidden(AFolder.Name());
}

bool TScannerLocal::IsSymbolicLink(const TFolder& AFolder)
{
    if (!AsLocal(AFolder))
        return false;
    // Known from the listing that found the folder, else read once.
    const auto& identity = AsLocal(AFolder)->Identity();
    return identity ? identity->IsSymLink : ::IsSymbolicLink(AFolder.Name());
}

// Asked only while "Skip compressed files" is on: the file is opened for its
// flags, as its content would be (the listed file, no pipe waited at). One
// that cannot be opened is not called compressed; its reading fails later.
bool TScannerLocal::IsCompressed(const TFileInfo& AFile)
{
    const TLocalFile* file = AsLocal(AFile);
    if (!file || file->Kind() == TEntryKind::ekFolder)
        return false;
    try {
        return ::IsCompressed(OpenListedContent(file->FolderText(), file->Name(), file->Listed()).Handle());
    } catch (const std::exception&) {
        return false;
    }
}

bool TScannerLocal::IsDataRecall(const TFileInfo& AFile)
{
    return HasFileStateMarks() && AsLocal(AFile) && ::IsDataRecall(AFile.FullName());
}

bool TScannerLocal::IsHardLink(const TFileInfo& AFile)
{
    const TLocalFile* file = AsLocal(AFile);
    return file && file->Kind() != TEntryKind::ekFolder && file->LinkCount() > 1;
}

bool TScannerLocal::IsSysFile(const TFileInfo& AFile)
{
    return AsLocal(AFile) && ::IsSysFile(LastPart(AFile));
}

bool TScannerLocal::IsTempFile(const TFileInfo& AFile)
{
    return HasFileStateMarks() && AsLocal(AFile) && ::IsTempFile(AFile.FullName());
}

bool TScannerLocal::IsHidden(const TFileInfo& AFile)
{
    return AsLocal(AFile) && ::IsHidden(LastPart(AFile));
}

bool TScannerLocal::IsSymbolicLink(const TFileInfo& AFile)
{
    const TLocalFile* file = AsLocal(AFile);
    return file && file->IsSymLink();
}

// ---- Skip rules --------------------------------------------------------------

bool TScannerLocal::CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected)
{
    const TFileSearchOptions& options = Request().Search;
    const auto skip = [this, &AFile](const char* AText, TLogLevel ALevel = TLogLevel::All) {
        LogSkip(Host(), AText, AFile.DisplayName(), ALevel);
        return false;
    };
    if (!AFile.Initialize())
        return skip("File skipped (no information): ");
    if (const char* reason = ASettings.SizeSkipReason(AFile.Size(), options.SkipZeroSize))
        return skip(reason);
    if (options.SkipCloudSynced && IsDataRecall(AFile))
        return skip("File skipped (cloud sync): ");
    if (options.SkipSysFiles && IsSysFile(AFile))
        return skip("File skipped (system file): ");
    if (options.SkipTemporary && IsTempFile(AFile))
        return skip("File skipped (temporary): ");
    if (IsHidden(AFile) && !options.IncludeHidden) {
        AHiddenObjectsDetected.store(true);
        return skip("File skipped (hidden): ", TLogLevel::Warnings);
    }
    if (options.SkipCompressed && IsCompressed(AFile))
        return skip("File skipped (compressed): ");
    if (options.SkipSymbolicLinks && IsSymbolicLink(AFile))
        return skip("File skipped (symbolic link): ");
    if (options.SkipHardLinks && IsHardLink(AFile))
        return skip("File skipped (hard link): ");
    if (!AFile.Valid())
        return skip("File skipped (content): ");
    return true;
}

bool TScannerLocal::CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected,
                                IWalkIntake& AIntake)
{
    const QString name = AFolder.DisplayName();
    const auto skip = [&AIntake, &name](const char* AText) {
        LogSkip(AIntake, AText, name, TLogLevel::Warnings);
        return false;
    };
    if (!FolderExists(AFolder))
        return skip("Folder skipped (does not exist): ");
    // A folder given as a root: the walk passes over subfolders of such names.
    if (!HasCarriableChars(name)) {
        LocalScannerEngine::SkipInvalidName(AIntake, QStringLiteral("Folder skipped (invalid chars in folder path): "), name);
        return false;
    }
    auto* local = dynamic_cast<TLocalFolder*>(&AFolder);
    if (local && IsPseudoFolder(*local))
        return skip("Folder skipped (pseudo file system): ");
    const TFileSearchOptions& options = Request().Search;
    if (!ScanExcludedFolders() && IsExcluded(name, ASettings.ExcludePaths))
        return skip("Folder skipped (excluded from scan): ");
    if (MatchesIgnoreList(name, Request().IgnoreList, SupportedFeatures().Contains(sfLocalFS)))
        return skip("Folder skipped (ignore list): ");
    if (options.SkipSysAppFolders && (IsAppFolder(AFolder) || IsSysFolder(AFolder)))
        return skip("Folder skipped (system/application): ");
    if (options.SkipJunctionPoints && IsJunctionPoint(AFolder))
        return skip("Folder skipped (junction point): ");
    if (options.SkipTemporary && IsTempFolder(AFolder))
        return skip("Folder skipped (temporary): ");
    if (options.SkipTrash && IsTrashFolder(AFolder))
        return skip("Folder skipped (deleted /in trash): ");
    // What the user listed is scanned even when its path goes through a link;
    // the option governs the links the walk meets.
    if (options.SkipSymbolicLinks && (!local || local->IsListed()) && IsSymbolicLink(AFolder))
        return skip("Folder skipped (symbolic link): ");
    if (IsHidden(AFolder) && !options.IncludeHidden) {
        AHiddenObjectsDetected.store(true);
        return skip("Folder skipped (hidden): ");
    }
    if (local && LiesInOverlayLayer(*local))
        return skip("Folder skipped (overlay layer): ");
    // A folder reached a second time (a linked folder, a bind mount,
    // overlapping roots, a link loop) would list its files twice, and each
    // would become its own duplicate.
    if (local && !EnterFolder(*local))
        return skip(ScanExcludedFolders() ? AlreadyScannedText(AFolder.Name(), ASettings)
                                           : "Folder skipped (already scanned): ");
    return true;
}

bool TScannerLocal::IsPseudoFolder(const TLocalFolder& AFolder)
{
    const auto& identity = AFolder.Identity();
    // A folder on the same device as the folder that listed it is on the file
    // system that folder was let into; only a mount crossing needs a look.
    if (identity && identity->ParentDevice && *identity->ParentDevice == identity->Device)
        return false;
    return IsPseudoFileSystem(AFolder.Name());
}

bool TScannerLocal::EnterFolder(const TLocalFolder& AFolder)
{
    const auto& identity = AFolder.Identity();
    if (!identity)
        return true;  // gone meanwhile: its listing will fail and be logged
    std::lock_guard guard(FLock);
    return FEnteredFolders.emplace(identity->Device, identity->Inode).second;
}

bool TScannerLocal::LiesInOverlayLayer(const TLocalFolder& AFolder)
{
    const OverlayLayers::TLayerSet& layers = LayersInScan();
    if (layers.IsEmpty())
        return false;
    const auto& identity = AFolder.Identity();
    if (!identity)
        return false;
    if (layers.IsLayer({identity->Device, identity->Inode}))
        return true;
    // A folder met in its parent's listing lies where its parent lies, and
    // the parent passed this test, unless it is the root of a mount: a bind
    // mount of a folder inside a layer shows that folder here, and its ".."
    // leads to where it is mounted. A listed folder or one reached through a
    // link has an ancestry of its own to look at.
    if (AFolder.IsListed() && !identity->IsSymLink)
        return layers.OnLayerDevice(identity->Device) && MountInfo::IsMountRoot(AFolder.Name()).value_or(true)
               && layers.HoldsByPlace(AFolder.Name());
    return layers.Holds(AFolder.Name());
}

const OverlayLayers::TLayerSet& TScannerLocal::LayersInScan()
{
    std::lock_guard guard(FLock);
    if (FOverlayLayers)
        return *FOverlayLayers;
    FOverlayLayers.emplace();
    const std::shared_ptr<const std::vector<TOverlayMount>> overlays = OverlayLayers::Current();
    if (overlays->empty())
        return *FOverlayLayers;
    QStringList roots;
    std::set<dev_t> rootDevices;
    for (const QString& root : LocalScannerEngine::ScanRoots(Host().ScanSettings())) {
        if (root.isEmpty())
            continue;
        struct stat st {};
        if (PathReach::Stat(Native(root), st, true) == 0)
            rootDevices.insert(st.st_dev);
        const QString real = LocalDirectory::RealPath(root);
        roots << WithSlash(real.isEmpty() ? root : real);
    }
    for (const TOverlayMount& overlay : *overlays) {
        // An overlay is walked into when a root lies in it, or when it is
        // mounted at or below a root. The table names each place a mount is
        // seen at by the kernel's own path of it, in the terms of a resolved
        // root: an identity would also take the overlay for seen below a bind
        // mount of its parent folder made before it, where it is not.
        const QString point = WithSlash(overlay.MountPoint);
        if (rootDevices.count(overlay.Device) > 0
            || std::any_of(roots.cbegin(), roots.cend(), [&point](const QString& ARoot) { return point.startsWith(ARoot); }))
            FOverlayLayers->Add(overlay);
    }
    return *FOverlayLayers;
}

OverlayLayers::TLayerSet TScannerLocal::LayersOfListedFiles(const TPathList& AFiles)
{
    OverlayLayers::TLayerSet layers = LayersInScan();
    const std::shared_ptr<const std::vector<TOverlayMount>> overlays = OverlayLayers::Current();
    if (overlays->empty())
        return layers;
    // The devices of the listed files' folders, each folder looked at once.
    std::set<dev_t> devices;
    std::optional<std::uint32_t> folderId;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        if (AFiles.FolderId(i) == folderId)
            continue;
        if (!LocalScannerEngine::IsScanningFolders(Host()))
            break;
        folderId = AFiles.FolderId(i);
        struct stat st {};
        if (PathReach::Stat(Native(AFiles.Folder(i)), st, true) == 0)
            devices.insert(st.st_dev);
    }
    for (const TOverlayMount& overlay : *overlays)
        if (devices.count(overlay.Device) > 0)
            layers.Add(overlay);
    return layers;
}

bool TScannerLocal::IsIndirectFolder(const TFolder& AFolder)
{
    const TLocalFolder* folder = AsLocal(AFolder);
    if (!folder)
        return false;
    const auto& identity = folder->Identity();
    if (!identity)
        return false;
    if (identity->IsSymLink || (identity->ParentDevice && *identity->ParentDevice != identity->Device))
        return true;
    // The table names mount places by their resolved paths; a folder below
    // a root given through a link is named otherwise.
    const QString& resolved = folder->ResolvedPath();
    return IsInMountTable(resolved.isEmpty() ? folder->Name() : resolved);
}

bool TScannerLocal::IsInMountTable(const QString& AFolder)
{
    std::lock_guard guard(FLock);
    if (!FMountPoints) {
        FMountPoints.emplace();
        for (const TMountEntry& mount : MountInfo::ReadMountTable())
            FMountPoints->insert(WithSlash(mount.MountPoint));
    }
    return FMountPoints->contains(AFolder);
}

// ---- Folders -----------------------------------------------------------------

bool TScannerLocal::FolderExists(const TFolder& AFolder)
{
    return AsLocal(AFolder) && AFolder.Exists();
}

std::unique_ptr<TFolder> TScannerLocal::GetFolderByName(const QString& AFolderName)
{
    auto folder = std::make_unique<TLocalFolder>(AFolderName);
    folder->SetOwner(this);
    return folder;
}

TFolders TScannerLocal::GetFolders(const TFolder& AFolder, IWalkIntake& AIntake)
{
    TFolders folders;
    const TLocalFolder* parent = AsLocal(AFolder);
    if (!parent)
        return folders;
    std::optional<dev_t> parentDevice;
    if (const auto& identity = parent->Identity())
        parentDevice = identity->Device;
    const QString path = parent->Name();
    LocalDirectory::TListHandlers handlers;
    const auto skipName = [&AIntake, &path](const QString& AName) {
        LocalScannerEngine::SkipInvalidName(AIntake, QStringLiteral("Folder skipped (invalid chars in folder path): "),
                                            path + AName + QLatin1Char('/'));
    };
    handlers.OnEntry = [&](TDirRecord&& ARecord) {
        // The paths of everything below would hold the name.
        if (!IsCarriableName(ARecord.Name))
            return skipName(ARecord.Name);
        std::unique_ptr<TFolder> folder = GetFolderByName(path + ARecord.Name);
        if (auto* local = dynamic_cast<TLocalFolder*>(folder.get())) {
            local->SetListedIdentity(ARecord, parentDevice);
            local->SetListedResolvedPath(*parent, ARecord);
        }
        if (folder)
            folders.push_back(std::move(folder));
    };
    handlers.OnBadName = skipName;
    // A scan's walk lists the folder's files next: from the same reading.
    const bool walking = ListsFilesAfterFolders() && LocalScannerEngine::IsScanningFolders(Host());
    LocalDirectory::TPassedNames passed;
    if (const int err = LocalDirectory::List(parent->ListingRef(), TListWhat::lwFolders, handlers,
                                             walking ? &passed : nullptr)) {
        // Skipped and counted once, here: the listing of its files is not
        // tried again.
        SkipUnlistedFolder(AIntake, path, err);
        parent->MarkUnreadable();
        folders.clear();
        return folders;
    }
    if (walking)
        parent->KeepPassedNames(std::move(passed));
    return folders;
}

TFolders TScannerLocal::ConvertFolder(std::unique_ptr<TFolder> AFolder)
{
    TFolders folders;
    if (!AFolder)
        return folders;
    Guarded("Folder conversion failed", [&] {
        for (const QString& path : ExpandFolder(AFolder->Name()))
            folders.push_back(GetFolderByName(path));
    });
    return folders;
}

bool TScannerLocal::CheckValidDragDropData(const QMimeData* AData)
{
    if (AData == nullptr)
        return false;
    const QList<QUrl> urls = AData->urls();
    return std::any_of(urls.cbegin(), urls.cend(), [](const QUrl& AUrl) {
        return AUrl.isLocalFile() && TLocalFolder(AUrl.toLocalFile()).Exists();
    });
}

bool TScannerLocal::IsBoundaryFolder(const QString& APath) const
{
    const QString path = WithSlash(APath);
    const auto isPath = [&path](const QString& ARoot) { return !ARoot.isEmpty() && WithSlash(ARoot) == path; };
    const QStringList roots = LocalScannerEngine::ScanRoots(Host().ScanSettings());
    if (std::any_of(roots.cbegin(), roots.cend(), isPath))
        return true;
    std::lock_guard guard(FLock);
    return std::any_of(FMoveDestinations.cbegin(), FMoveDestinations.cend(), isPath);
}

void TScannerLocal::RememberMoveDestination(const QString& AFolder)
{
    std::lock_guard guard(FLock);
    if (!FMoveDestinations.contains(AFolder))
        FMoveDestinations.append(AFolder);
}

// ---- The walk ----------------------------------------------------------------

bool TScannerLocal::AddRecordToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const QString& ARealFolder,
                                      TDirRecord& ARecord, std::optional<dev_t> AFolderDevice)
{
    if (ARecord.IsSymLink()) {
        ARecord.ResolvedPath = LocalDirectory::RealPath(AFolderPath + ARecord.Name);
        // Without the path it leads to, a link could not be told from its
        // target: the two would be each other's duplicate, and removing the
        // target would lose the only copy.
        if (ARecord.ResolvedPath.isEmpty() && ARecord.Target == TEntryKind::ekFile) {
            LocalScannerEngine::SkipInvalidName(AIntake, QStringLiteral("File skipped (link cannot be resolved): "),
                                                AFolderPath + ARecord.Name);
            return true;
        }
    } else if (!ARealFolder.isEmpty())
        ARecord.ResolvedPath = ARealFolder + ARecord.Name;
    // Only content on another device than its folder may lie on another
    // file system: asked where the entry leads.
    if (AFolderDevice && ARecord.Device != *AFolderDevice
        && IsPseudoFileSystem(ARecord.ResolvedPath.isEmpty() ? AFolderPath + ARecord.Name : ARecord.ResolvedPath))
        return false;
    AddFileToEngine(AIntake, AFolderPath, ARecord);
    return true;
}

void TScannerLocal::ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake)
{
    const TLocalFolder* folder = AsLocal(AFolder);
    if (!folder)
        return;
    const QString path = folder->Name();
    // Its files' identity when the path it was reached by holds a link.
    const QString& realFolder = folder->ResolvedPath();
    std::optional<dev_t> folderDevice;
    if (const auto& identity = folder->Identity())
        folderDevice = identity->Device;
    IScanHost& host = Host();
    LocalDirectory::TListHandlers handlers;
    bool stopped = false;
    handlers.OnEntry = [&](TDirRecord&& ARecord) {
        if (stopped || (stopped = !LocalScannerEngine::IsScanningFolders(host)))
            return;
        if (!AddRecordToEngine(AIntake, path, realFolder, ARecord, folderDevice))
            LocalScannerEngine::LeaveOut(AIntake, QLatin1String(PseudoFileText), path + ARecord.Name, TLogLevel::All);
    };
    handlers.OnBadName = [&](const QString& AName) {
        LocalScannerEngine::SkipInvalidName(AIntake, QStringLiteral("File skipped (invalid chars in file path): "),
                                            path + AName);
    };
    handlers.OnSpecial = [&](const QString& AName) {
        LocalScannerEngine::LeaveOut(AIntake, QLatin1String("File skipped (not a regular file): "), path + AName,
                                     TLogLevel::All);
    };
    if (folder->Unreadable())
        return;
    const std::optional<LocalDirectory::TPassedNames> passed = folder->TakePassedNames();
    const LocalDirectory::TFolderRef ref = folder->ListingRef();
    if (const int err = passed ? LocalDirectory::ListPassed(ref, *passed, TListWhat::lwFiles, handlers)
                               : LocalDirectory::List(ref, TListWhat::lwFiles, handlers))
        SkipUnlistedFolder(AIntake, path, err);
}

void TScannerLocal::SkipUnlistedFolder(IWalkIntake& AIntake, const QString& AFolder, int AError)
{
    if (AError == LocalDirectory::ListReplaced)
        LocalScannerEngine::SkipReplacedFolder(AIntake, AFolder);
    else
        LocalScannerEngine::SkipUnreadableFolder(AIntake, AFolder, AError);
}

namespace {

// What a listed file's entry is, as ScanFiles takes it.
enum class TListedEntry { leTaken, leMissing, leLeftOut };

// The files a loaded scan lists, folder by folder (the list holds each
// folder's text once): each folder is opened and resolved once, each of its
// files then looked up by name alone, and the files of a folder that is gone
// cost no call at all. Two million listed files that no longer exist took
// 48 s, mostly in realpath(3)'s reading of every folder element as a link;
// they now take one failed open a folder.
class TListedFilesReader
{
public:
    explicit TListedFilesReader(TLeftOutTally& ALeftOut) : FLeftOut(ALeftOut) {}

    // Opens the folder of the listed paths that follow, once.
    void EnterFolder(const QString& AFolder)
    {
        FFolder = AFolder;
        FRealFolder.clear();
        FFolderState = fsReadable;
        // Paths from a list are outside input: only absolute ones, cleaned.
        if (!FFolder.startsWith(QLatin1Char('/'))) {
            FFolderState = fsInvalid;
            return;
        }
        if (const int err = FOpen.Open(FFolder)) {
            FFolderState = err == ENOENT || err == ENOTDIR ? fsGone : fsUnreadable;
            FFolderError = err;
            FFolderErrorLogged = false;
            return;
        }
        QString real = FOpen.RealPath();
        if (real.isEmpty())
            real = LocalDirectory::RealPath(FFolder);
        real = WithSlash(real);
        // The walk's rule for the file system the folder is on, asked of
        // where its path leads.
        if (IsPseudoFileSystem(real.isEmpty() ? FFolder : real)) {
            FOpen.Close();
            FFolderState = fsPseudo;
            return;
        }
        if (real != FFolder)
            FRealFolder = real;
    }

    // The listed paths that follow, of AFolder, are left out with it: said
    // and counted once, as the walk leaves out a folder.
    void LeaveOutFolder(const QString& AFolder, const QString& AText)
    {
        FFolder = AFolder;
        FRealFolder.clear();
        FOpen.Close();
        FFolderState = fsLeftOut;
        LeaveOut(AText, AFolder, TLogLevel::Warnings);
    }

    // The listed file AName of the folder entered last.
    TListedEntry Read(const QString& AName, TDirRecord& ARecord)
    {
        ++FListed;
        // Never a file of ours: no list reader makes such a path.
        if (FFolderState == fsInvalid || AName.isEmpty() || AName == QLatin1String(".") || AName == QLatin1String(".."))
            return TListedEntry::leLeftOut;
        const QString path = FFolder + AName;
        switch (FFolderState) {
        case fsReadable:
        case fsInvalid:
            break;
        case fsGone:
            ++FMissing;
            return TListedEntry::leMissing;
        case fsUnreadable:
            // Said once for the folder, counted for each of its files.
            if (!FFolderErrorLogged)
                AppLog().WriteLog(QStringLiteral("Folder skipped (cannot be read): ") + FFolder
                                      + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(FFolderError)),
                                  TLogLevel::Warnings);
            FFolderErrorLogged = true;
            return LeaveOut(QStringLiteral("File skipped (cannot be read): "), path, TLogLevel::All);
        case fsPseudo:
            return LeaveOutPseudo(AName);
        case fsLeftOut:
            return TListedEntry::leLeftOut;
        }
        if (const int err = FOpen.ReadRecord(AName, ARecord)) {
            if (err == ENOENT || err == ENOTDIR) {
                ++FMissing;
                return TListedEntry::leMissing;
            }
            return LeaveOut(QStringLiteral("File skipped (cannot be read): "), path, TLogLevel::Warnings,
                            QString::fromLocal8Bit(std::strerror(err)));
        }
        if (!ARecord.IsFileEntry())
            // A folder, a pipe, a socket or a device where a file was listed.
            return LeaveOut(QStringLiteral("File skipped (not a regular file): "), path, TLogLevel::All);
        return TListedEntry::leTaken;
    }

    const QString& Folder() const { return FFolder; }
    const QString& RealFolder() const { return FRealFolder; }
    dev_t FolderDevice() const { return FOpen.Device(); }

    // The listed file AName, whose content lies on a pseudo file system.
    TListedEntry LeaveOutPseudo(const QString& AName)
    {
        return LeaveOut(QLatin1String(PseudoFileText), FFolder + AName, TLogLevel::All);
    }

    // How many of the listed files are gone, in the tally and the log.
    void Finish()
    {
        FLeftOut.CountListedFiles(FListed, FMissing);
        if (FMissing > 0)
            AppLog().WriteLog(QStringLiteral("%1 of the %2 listed files no longer exist").arg(FMissing).arg(FListed),
                              TLogLevel::All);
    }

private:
    enum TFolderState { fsReadable, fsInvalid, fsGone, fsUnreadable, fsPseudo, fsLeftOut };

    TListedEntry LeaveOut(const QString& AText, const QString& APath, TLogLevel ALevel,
                          const QString& ADetail = QString())
    {
        AppLog().WriteLog(AText + APath + (ADetail.isEmpty() ? QString() : QStringLiteral(": ") + ADetail),
                          ALevel);
        FLeftOut.Count(AText);
        return TListedEntry::leLeftOut;
    }

    TLeftOutTally& FLeftOut;
    LocalDirectory::TListedFolder FOpen;
    QString FFolder;      // with its trailing "/"
    QString FRealFolder;  // resolved, when it differs from FFolder
    TFolderState FFolderState = fsInvalid;
    int FFolderError = 0;
    bool FFolderErrorLogged = false;
    std::int64_t FListed = 0;
    std::int64_t FMissing = 0;
};

} // namespace

void TScannerLocal::ScanFiles(const TPathList& AFiles, TLeftOutTally& ALeftOut, IWalkIntake& AIntake)
{
    TListedFilesReader reader(ALeftOut);
    // A listed file in a layer of an overlay that shows listed files too
    // would be grouped with its own view: its folder is left out, as the
    // walk leaves it out.
    const OverlayLayers::TLayerSet layers = LayersOfListedFiles(AFiles);
    std::optional<std::uint32_t> folderId;
    for (qsizetype i = 0; i < AFiles.size(); ++i) {
        if (!LocalScannerEngine::IsScanningFolders(Host()))
            break;
        if (AFiles.FolderId(i) != folderId) {
            folderId = AFiles.FolderId(i);
            const QString folder = WithSlash(QDir::cleanPath(AFiles.Folder(i)));
            if (folder.startsWith(QLatin1Char('/')) && layers.Holds(folder))
                reader.LeaveOutFolder(folder, QStringLiteral("Folder skipped (overlay layer): "));
            else
                reader.EnterFolder(folder);
        }
        TDirRecord record;
        if (reader.Read(AFiles.Name(i), record) == TListedEntry::leTaken
            && !AddRecordToEngine(AIntake, reader.Folder(), reader.RealFolder(), record, reader.FolderDevice()))
            reader.LeaveOutPseudo(record.Name);
    }
    reader.Finish();
}

TLocalFileClass TScannerLocal::GetFileClass(const QString&, const TDirRecord&)
{
    return {};
}

bool TScannerLocal::AddFileToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const TDirRecord& ARecord)
{
    const TLocalFileClass fileClass = GetFileClass(AFolderPath, ARecord);
    if (!fileClass)
        return false;
    std::unique_ptr<TLocalFile> item = fileClass(AFolderPath, ARecord);
    if (!item)
        return false;
    item->AllowSkipXMP(FSkipXMP);
    return LocalScannerEngine::AddFile(AIntake, std::move(item));
}

// ---- Pickers -----------------------------------------------------------------

std::unique_ptr<TFolder> TScannerLocal::SelectFolder()
{
    const auto& select = LocalScannerHooks().SelectDirectories;
    QStringList chosen;
    if (!select || !select(Translate(QStringLiteral("Select Folder")), QString(), chosen, false) || chosen.isEmpty())
        return nullptr;
    return GetFolderByName(chosen.first());
}

void TScannerLocal::SelectFolders(TFolders& AFolders)
{
    QStringList paths;
    for (const auto& folder : AFolders)
        if (folder)
            paths << folder->Name();
    const auto& select = LocalScannerHooks().SelectDirectories;
    QStringList chosen;
    if (select && select(Translate(QStringLiteral("Select Folders")), QString(), chosen, true))
        paths << chosen;
    AFolders.clear();
    for (const QString& path : paths)
        AFolders.push_back(GetFolderByName(path));
}

// ---- Viewer ------------------------------------------------------------------

void TScannerLocal::ShowFile(TFileInfo& AFile)
{
    if (AsLocal(AFile))
        OpenFile(AFile.FullName());
}

void TScannerLocal::ShowFileWith(TFileInfo& AFile)
{
    if (AsLocal(AFile))
        OpenFileWith(AFile.FullName());
}

void TScannerLocal::ShowFileLocation(TFileInfo& AFile)
{
    if (AsLocal(AFile))
        ::ShowFileLocation(AFile.FullName());
}

void TScannerLocal::ShowProperties(TFileInfo& AFile)
{
    if (AsLocal(AFile))
        ShowFileProperties(AFile.FullName());
}

void TScannerLocal::ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions)
{
    if (!AsLocal(AFile))
        return;
    if (const auto& show = LocalScannerHooks().ShowPreview)
        show(ToPlatformPath(AFile.FullName()), APreviewImg, AOptions.Live, AOptions.Fast);
    else
        ClearPreview(APreviewImg);
}

void TScannerLocal::ClearPreview(QImage* APreviewImg)
{
    if (const auto& clear = LocalScannerHooks().ClearPreview)
        clear(APreviewImg);
    else
        TScanner::ClearPreview(APreviewImg);
}

void TScannerLocal::ShowTrashFolder(TFileInfo*)
{
    ShowTrash();
}
