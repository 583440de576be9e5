#pragma once

// The common ground of every scanner of real files and folders: the folder
// and item classes of the local file systems and the abstract local scanner,
// which lists one folder at a time for the engine, applies the skip rules and
// carries out the actions on files (uScanner.Common.Local.Actions.cpp).

#include "Common.OverlayLayers.Linux.h"
#include "uLocalDirectory.h"
#include "uScanTypes.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

class QImage;
class TScannerLocal;
struct TEntryFacts;

// One folder of a local file system. FName is its path, always ending with
// "/". A folder made by a local scanner knows that scanner, which tells it
// where an upward walk must stop (the scanned roots, a move's destination).
class TLocalFolder : public TFolder
{
public:
    explicit TLocalFolder(const QString& APath);

    QString DisplayName() const override;
    // A folder is there, links followed.
    bool Exists() const override;
    // The folder has no entries (false when it cannot be read).
    bool IsEmpty() const override;
    // The folder above, or none for the root, a scanned root or a move
    // destination (the upward walk of the empty-folder pass stops there).
    std::unique_ptr<TFolder> Parent() const override;
    void SetName(const QString& AValue) override;
    // Removes the folder when it is empty (never recursively) and answers
    // whether it is gone. Never removes a mount point, the system's or the
    // user's special folders, a scanned root or a move destination.
    bool Delete() override;

    // What the folder is, links followed: read from the listing that found it,
    // or by one stat on first need. One thread at a time (the walk hands a
    // folder from the task that listed it to the task that enters it).
    struct TIdentity
    {
        bool IsSymLink = false;
        dev_t Device = 0;
        ino_t Inode = 0;
        // The device of the folder whose listing found it; nullopt for a
        // folder made from a path.
        std::optional<dev_t> ParentDevice;
    };
    // Nullopt when the folder cannot be examined. Read once, then kept (not
    // for several threads at once).
    const std::optional<TIdentity>& Identity() const;
    void SetListedIdentity(const TDirRecord& ARecord, std::optional<dev_t> AParentDevice);
    // Met by the listing of the folder above it, not made from a path (a
    // folder the user listed).
    bool IsListed() const { return FListed; }

    // The folder's path with every link resolved, ending with "/"; empty when
    // that is the path it is named by, or when it cannot be resolved. A
    // folder listed by one whose answer is known takes it from there (a
    // listed name that is no link adds nothing to resolve), so only a folder
    // made from a path or reached by a link resolves its own.
    const QString& ResolvedPath() const;
    void SetListedResolvedPath(const TLocalFolder& AParent, const TDirRecord& ARecord);
    // How a listing reaches the folder: by its resolved path (a folder the
    // user listed may be named through a link), expected to be the folder
    // its identity names.
    LocalDirectory::TFolderRef ListingRef() const;

    // The entries its listing of subfolders passed over, for the listing
    // of its files to take without reading the folder again; taken once.
    void KeepPassedNames(LocalDirectory::TPassedNames&& ANames) const { FPassed = std::move(ANames); }
    std::optional<LocalDirectory::TPassedNames> TakePassedNames() const { return std::exchange(FPassed, std::nullopt); }

    // Its listing failed in this walk (counted and logged then): its files
    // are not listed.
    void MarkUnreadable() const { FUnreadable = true; }
    bool Unreadable() const { return FUnreadable; }

    void SetOwner(const TScannerLocal* AOwner) { FOwner = AOwner; }
    const TScannerLocal* Owner() const { return FOwner; }

private:
    QString FDisplayName;
    const TScannerLocal* FOwner = nullptr;  // scanners live as long as the process
    mutable std::optional<TIdentity> FIdentity;
    mutable bool FIdentityRead = false;
    mutable bool FUnreadable = false;
    bool FListed = false;
    mutable std::optional<LocalDirectory::TPassedNames> FPassed;
    mutable std::optional<QString> FResolvedPath;
};

// One file of a local file system, with what the listing read of it: kind,
// size, times in nanoseconds, device, inode and link count, so that no skip
// rule has to stat it again. For a symbolic link the size, times, device and
// inode are those of the target (its content), the kind and link count the
// link's own.
class TLocalFile : public TFileInfo
{
public:
    TLocalFile(const QString& AFolderPath, const TDirRecord& ARecord);
    ~TLocalFile() override;

    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override;
    QString Drive() const override;
    QString DriveIn(TVolumeRoots& ARoots) const override;
    // A non-folder entry is there, links followed.
    bool Exists() const override;
    QString HintText() const override;
    QDateTime Modified() const override;
    QString Path() const override;
    bool Ready() const override;
    // The path that identifies the content: the path with its links resolved,
    // so a file reached through a link or a linked folder is one object.
    QString UUID() const override;
    TUUIDParts UUIDParts() const override;
    virtual bool CanSkipXMP() const;
    // The scan skips XMP packets (AScanSkipsXMP): this file's may be skipped
    // when its type carries them.
    void AllowSkipXMP(bool AScanSkipsXMP);
    virtual QString GetRawPath() const;

    TEntryKind Kind() const { return FKind; }
    bool IsSymLink() const { return FKind == TEntryKind::ekSymLink; }
    nlink_t LinkCount() const { return FLinkCount; }
    dev_t Device() const { return FDevice; }
    ino_t Inode() const { return FInode; }
    std::int64_t ModifiedNs() const { return FModifiedNs; }
    std::int64_t ChangedNs() const { return FChangedNs; }
    // The permission bits (with set-id and sticky) of the content.
    mode_t Permissions() const { return FPermissions; }
    // What the listing saw of the content: a read must find that same file.
    TListedFile Listed() const
    {
        return TListedFile{FDevice, FInode, FSize, IsSymLink(), FModifiedNs, FChangedNs, IsSymLink() ? 0u : FLinkCount};
    }

    // Whether the entry at FullName is still the one listed: still there, of
    // the same kind and, for a file or a link, the same device, inode, size,
    // modification time and change time of its content. A file rewritten in
    // place with its modification time put back has a new change time. A
    // file that changed since the scan is no proven duplicate any more.
    enum class TEntryState { esUnchanged, esChanged, esGone, esUnknown };
    virtual TEntryState CheckEntry() const;
    // The same judgement of an entry examined as ANow.
    bool IsListedEntry(const TEntryFacts& ANow) const;
    // ANow holds the listed content by what a move or copy of ours keeps:
    // the same kind, size and modification time.
    bool HoldsListedContent(const TEntryFacts& ANow) const;
    // Takes the facts of the entry now at FullName, whatever they are.
    void Refresh();
    // An action of ours gave the content's inode a name more or less, or
    // moved one of its names, which sets its change time: the entry takes
    // the new one when nothing else about it changed. True when it did.
    bool AcceptNewChangeTime();
    // An action of ours changed the item's own file (its flags, a rename
    // there and back) or put it back in its place (moved back, or copied
    // back across devices, or rebuilt from a copy proven equal): the item
    // takes the device, inode and change time of ANow, the entry in its place
    // as the action found it, when its kind, size and modification time are
    // the listed ones. True when it did.
    bool TakeOwnEntry(const TEntryFacts& ANow);
    // A regular file's device, inode and number of names.
    bool StorageKey(TStorageKey& AKey) const override;

protected:
    bool FCanSkipXMP = false;

private:
    void TakeRecord(const TDirRecord& ARecord);
    // A file or a link made from a listing: its content's facts are known.
    bool HasContentFacts() const;

    // Of the content, links followed. For a file item (not a link) these are
    // the entry's own too.
    TEntryKind FKind = TEntryKind::ekFile;
    std::uint16_t FPermissions = 0;
    std::uint32_t FLinkCount = 0;  // a count beyond 2^32 - 1 is kept as that
    std::unique_ptr<const QString> FRealName;  // the resolved path when it differs from FullName
    std::int64_t FModifiedNs = 0;
    std::int64_t FChangedNs = 0;
    dev_t FDevice = 0;
    ino_t FInode = 0;
};

// How a scanner makes its items: folder path and directory record in.
using TLocalFileClass = std::function<std::unique_ptr<TLocalFile>(const QString& AFolderPath, const TDirRecord& ARecord)>;

template <typename T>
TLocalFileClass LocalFileClass()
{
    return [](const QString& AFolderPath, const TDirRecord& ARecord) {
        return std::unique_ptr<TLocalFile>(std::make_unique<T>(AFolderPath, ARecord));
    };
}

// The proof that a file holds exactly the content an item had when it was
// scanned: true only when the full content hash of the file at APath equals
// the item's full hash. An undo that rebuilds a file from another member of
// its group puts back only a copy the proof accepts. The hashing provides it.
using TContentEqualityProof = std::function<bool(const TFileInfo& AItem, const QString& APath)>;
// Takes what the proof will need from the item's file just before an action
// removes that file (a permanent deletion, a link in its place): modes whose
// scan keeps no full hash of every item hash the file then.
using TContentProofTaker = std::function<void(const TContentWork& AWork, TFileInfo& AItem)>;

// Services of the desktop that the local scanners reach through the user
// interface, whose start-up installs them (InstallDesktopServices); left
// empty, the pickers choose nothing and a preview stays white.
struct TLocalScannerHooks
{
    // A modal choose-folder panel: true with the chosen folders appended to
    // AFolders when the user confirms.
    std::function<bool(const QString& ATitle, const QString& AInitialFolder, QStringList& AFolders, bool AMultiple)>
        SelectDirectories;
    // Fills the image with the best preview of the file.
    std::function<void(const QString& APath, QImage* AImage, bool ALiveAllowed, bool AFast)> ShowPreview;
    // Forgets the live preview and fills the image (when given) with white.
    std::function<void(QImage* AImage)> ClearPreview;
    // The application's message box as a warning with one "OK" button.
    std::function<void(const QString& AText)> ShowWarning;
};

TLocalScannerHooks& LocalScannerHooks();

// The abstract scanner of real files; every local, Music library and Photos
// scanner derives from it. The engine walks the tree and asks it for each
// folder; it never recurses by itself.
class TScannerLocal : public TScanner
{
public:
    TScannerLocal();

    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    // Before the first pass: how many files of each device may be read at
    // once, from a few timed reads of its files (TDeviceProbe).
    bool AnalyzeFiles(TFileList& AFileList, bool APreliminary) override;
    TAttributeSortKey AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute) override;
    bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected) override;
    bool CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected,
                     IWalkIntake& AIntake) override;
    bool CheckValidDragDropData(const QMimeData* AData) override;
    // A link to the very file the item already is does nothing and is
    // refused; a permanent deletion or a link first takes the proof of
    // content an undo rebuilds from.
    bool PrepareToTakeAway(TFileInfo& AFile, TResolveAction AAction, QString& AReason) override;
    // The item is still the file the scan found (or already gone), and
    // another member of its group, another file than the item (device and
    // inode, links followed), is on disk, unchanged since the scan.
    bool CheckKeptCopy(TFileInfo& AFile, QString& AReason) override;
    // A member our link action replaced by a symbolic link (still the very
    // link it made) whose link leads to the item: by the path it holds, or to
    // the item's device and inode.
    QString OwnLinkTo(const TFileInfo& AFile) override;
    // Exact modes match only equal bytes; otherwise another member of the
    // same size must be proven to hold the same bytes.
    TIdenticalCopyProof IdenticalCopyProof(const TFileInfo& AFile) override;
    TFolders ConvertFolder(std::unique_ptr<TFolder> AFolder) override;
    bool DeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool ExactMatch() override;
    bool FolderExists(const TFolder& AFolder) override;
    std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName) override;
    TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake) override;
    QString GetName() override;
    TSettingsInfo GetSettingsInfo() override;
    bool IsAppFolder(const TFolder& AFolder) override;
    bool IsCompressed(const TFileInfo& AFile) override;
    bool IsDataRecall(const TFileInfo& AFile) override;
    bool IsHardLink(const TFileInfo& AFile) override;
    bool IsHidden(const TFileInfo& AFile) override;
    bool IsHidden(const TFolder& AFolder) override;
    bool IsJunctionPoint(const TFolder& AFolder) override;
    bool IsSymbolicLink(const TFileInfo& AFile) override;
    bool IsSymbolicLink(const TFolder& AFolder) override;
    bool IsSysFile(const TFileInfo& AFile) override;
    bool IsSysFolder(const TFolder& AFolder) override;
    bool IsTempFile(const TFileInfo& AFile) override;
    bool IsTempFolder(const TFolder& AFolder) override;
    bool IsTrashFolder(const TFolder& AFolder) override;
    bool LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType) override;
    bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure) override;
    TProgressMethod ProgressMethod() override;
    bool PutBack(TFileInfo& AFile) override;
    bool Rename(TFileInfo& AFile, const QString& ANewName) override;
    bool RestoreName(TFileInfo& AFile) override;
    bool ScanExcludedFolders() override;
    std::unique_ptr<TFolder> SelectFolder() override;
    std::vector<TSupportedAttribute> SupportedAttributes() override;
    TScannerFeatures SupportedFeatures() override;
    bool UnDeleteFile(TFileInfo& AFile, bool APermanently) override;
    bool Unlink(TFileInfo& AFile, TFSLinkType ALinkType) override;
    void Activate() override;
    void ClearPreview(QImage* APreviewImg) override;
    void Initialize() override;
    void Prepare(const TScanRequest& ARequest) override;
    void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams) override;
    void ScanFiles(const TPathList& AFiles, TLeftOutTally& ALeftOut, IWalkIntake& AIntake) override;
    void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake) override;
    void SelectFolders(TFolders& AFolders) override;
    void ShowFile(TFileInfo& AFile) override;
    void ShowFileLocation(TFileInfo& AFile) override;
    void ShowFileWith(TFileInfo& AFile) override;
    void ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions) override;
    void ShowProperties(TFileInfo& AFile) override;
    void ShowTrashFolder(TFileInfo* AFile) override;
    // Listing a folder touches nothing another folder's listing does but the
    // set of entered folders, which has its lock.
    bool CanWalkInParallel() const override { return true; }
    // A link to a folder, or a mount point (another file system, or a bind
    // mount of a folder of this one).
    bool IsIndirectFolder(const TFolder& AFolder) override;

    // Deletes the item's file for good: true when it was deleted or was gone.
    virtual bool DeletePermanently(TFileInfo& AFile);
    // The item class for an entry; none here, every concrete scanner answers its own.
    virtual TLocalFileClass GetFileClass(const QString& AFolderPath, const TDirRecord& ARecord);
    // Makes the item and hands it to the walk's intake, which keeps it or frees it.
    virtual bool AddFileToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const TDirRecord& ARecord);
    // Whether the walk's listing of a folder's files (ScanFolder here) takes
    // the entries its listing of subfolders passed over, which are kept for
    // it until then; a scanner that lists folders its own way keeps none.
    virtual bool ListsFilesAfterFolders() const { return true; }
    // Moves the item's file to the Trash: true when it is there or was gone.
    virtual bool MoveFileToTrash(TFileInfo& AFile);

    // XMP packets are skipped in this scan (fixed by Prepare).
    bool SkipXMP() const { return FSkipXMP; }
    // What this scanner's comparisons and actions read items' content for:
    // the scan its host runs, with the hash cache as its request says.
    TContentWork ContentWork() { return TContentWork(Host(), Request().Search.CacheFileInfo); }
    // Installed by the hashing; without it no undo rebuilds a file from a twin.
    void SetContentEqualityProof(TContentEqualityProof AProof, TContentProofTaker ATaker = {});

    // Whether the empty-folder pass must stop at (and keep) this folder: a
    // root of the last scan or a destination of a move. APath ends with "/".
    bool IsBoundaryFolder(const QString& APath) const;

    // A listing of AFolder failed (AError as LocalDirectory answers): it is
    // counted and logged as left out, with the reason.
    void SkipUnlistedFolder(IWalkIntake& AIntake, const QString& AFolder, int AError);

    // An action of ours is about to remove the folder AFolder (no trailing
    // "/"): its mode, owner and times, and its parent's (whose times the
    // removal sets), are kept as they were before our first change, for an
    // undo that makes the folder again (RecreateFolders).
    void RememberFolderBeforeRemoval(const QString& AFolder) const;
    // Makes AFolder and every missing folder above it again, each below its
    // parent's descriptor without following links, each with the mode, owner
    // and times it had when an action of ours removed it (where known; else
    // as mkdir makes it). The times of a folder made again are set after the
    // folders in it are made. 0 or errno.
    int RecreateFolders(const QString& AFolder) const;
    // A folder RecreateFolders made takes its recorded times again after an
    // undo put an entry into it.
    void RestoreRecreatedTimes(const QString& AFolder) const;

protected:
    // What the scan already knows of whether two items hold the same bytes
    // (their full hashes), without reading them; nullopt when it does not.
    virtual std::optional<bool> KnownSameContent(const TLocalFile& A, const TLocalFile& B);

    // Lets the proof keep what it needs of the item's file before an action
    // removes that file for good (an undo may then rebuild it from a twin).
    void TakeContentProof(TLocalFile& AFile);
    // Sets how many readers each device of the list's files gets, before
    // the analysis reads them.
    static void ChooseReaders(const TFileList& AFiles);

    TScannerFeatures FSupportedFeatures;
    bool FSkipXMP = false;

private:
    // Folder walk: no pseudo file system, and each folder (device, inode)
    // entered once per scan.
    static bool IsPseudoFolder(const TLocalFolder& AFolder);
    bool EnterFolder(const TLocalFolder& AFolder);
    // A layer (lower, upper or data folder) of an overlay mount that the scan
    // walks too, or a folder below one: each of its files would meet itself
    // there, under another device number.
    bool LiesInOverlayLayer(const TLocalFolder& AFolder);
    // The layer folders of the overlay mounts the scan walks into; read
    // once a scan, on first need.
    const OverlayLayers::TLayerSet& LayersInScan();
    // Those and the layers of the overlays that show files of the list.
    OverlayLayers::TLayerSet LayersOfListedFiles(const TPathList& AFiles);
    // Hands the entry of the folder (on AFolderDevice, when known) to the
    // engine; false, with nothing handed over, for an entry whose content
    // lies on a pseudo file system (a link to a file of /proc, or such a file
    // mounted over a name), which the caller leaves out with a word.
    bool AddRecordToEngine(IWalkIntake& AIntake, const QString& AFolderPath, const QString& ARealFolder,
                           TDirRecord& ARecord, std::optional<dev_t> AFolderDevice);

    // Rebuilds the item's file from a member of its group whose content the
    // proof accepts; true when it is in place.
    bool RestoreFromTwin(TLocalFile& AFile);
    // An action or undo that could not be done: the reason noted for the
    // engine (and with AText, logged as an error first); false.
    bool ActionFailed(const QString& AReason);
    bool ActionFailed(const QString& AText, const QString& AReason);
    // The item's place is taken by another file: logged as "Original file
    // already exists: " + the path, as an information; false.
    bool PlaceTaken(const QString& APath);
    // The same in place of the link ALink (the entry examined there), which
    // is replaced only while it is still that entry; with none, never over
    // anything.
    bool PutTwinCopy(TLocalFile& AFile, const TEntryFacts* ALink, const QString& AFailureText);
    // Moves the entry an action of ours left at AFrom back to the item's
    // place, never over anything: 0 or errno.
    static int MoveBackToPlace(TLocalFile& AFile, const QString& AFrom);
    // After an undo put the item's file back in its place.
    static void TakeBackOwnEntry(TLocalFile& AFile, bool ALeftAsItWas);
    // The other members of the item's group that are names of one of the
    // inodes an action of ours just gave a name more or less (or moved) take
    // their new change time, so they still count as unchanged since the scan.
    static void AcceptOwnChanges(TLocalFile& AFile, std::initializer_list<std::pair<dev_t, ino_t>> AInodes);
    void RememberMoveDestination(const QString& AFolder);
    // The folders moves made to hold their targets, each with the number of
    // moved files below it; a put-back removes those it leaves empty.
    void RememberCreatedFolders(const QStringList& ACreated, const QString& ATarget);
    void ForgetCreatedFolders(const QString& ATarget);

    bool IsInMountTable(const QString& AFolder);

    mutable std::mutex FLock;  // guards the members below
    std::set<std::pair<dev_t, ino_t>> FEnteredFolders;
    // The mount points (ending with "/"), read once per scan on first need.
    std::optional<QSet<QString>> FMountPoints;
    std::optional<OverlayLayers::TLayerSet> FOverlayLayers;
    QStringList FMoveDestinations;
    struct TCreatedFolder
    {
        int Files = 0;
        dev_t Device = 0;
        ino_t Inode = 0;
    };
    QHash<QString, TCreatedFolder> FCreatedFolders;  // paths end with "/"
    // The folders actions of ours removed (or changed by removing an entry),
    // as they were before: by path without a trailing "/".
    struct TRemovedFolder
    {
        dev_t Device = 0;
        ino_t Inode = 0;
        mode_t Mode = 0;
        uid_t Owner = 0;
        gid_t Group = 0;
        struct timespec Accessed {};
        struct timespec Modified {};
        bool Recreated = false;  // Device and Inode name the folder an undo made again
    };
    mutable QHash<QString, TRemovedFolder> FRemovedFolders;
    void RememberFolder(const QString& AFolder) const;
    TContentEqualityProof FContentProof;
    TContentProofTaker FContentProofTaker;
};
