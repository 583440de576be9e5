#pragma once

#include "Common.AppLog.h"
#include "uScanTypes.Enums.h"
#include "uScanTypes.Items.h"
#include "uScanTypes.Records.h"
#include "uScanRequest.h"

#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

class QImage;
class QMimeData;
class TLeftOutTally;

// How the user wants pictures previewed: while the list moves (live), and
// from a quick decode (fast).
struct TPreviewOptions
{
    bool Live = true;
    bool Fast = true;
};

// A preview drawn on the main thread into an item's image.
using TPreviewDrawing = std::function<void(TFileInfo& AFile, QImage* APreviewImg)>;
// The part of a preview that must not hold the main thread (a thumbnail
// fetched from a service): it runs on the preview generator's thread, never
// touches the item (it holds what it needs), and answers the drawing. The
// generator's stop of this thread (TThreadStopScope) ends its waits.
using TPreviewFetch = std::function<TPreviewDrawing()>;

// Whether an undo of an item's permanent deletion could rebuild it from
// another member holding the very same bytes, where finding out takes
// reading. The scanner makes it on the main thread; it runs on any thread,
// maybe long after the results changed or went, so it holds what it reads
// (paths and identities, never items). Reading spends from ABudget (bytes,
// shared by the proofs of one confirmation); what the budget does not cover,
// or a stop of its thread (TThreadStopScope) cuts short, answers false.
using TIdenticalCopyProof = std::function<bool(std::int64_t& ABudget)>;

// The engine's item list owns the items; every other list only points to them.
using TFileList = std::vector<std::unique_ptr<TFileInfo>>;
using TGroupList = std::vector<std::unique_ptr<TGroup>>;

// One bucket key of fixed size in binary, for a bucketer whose items carry
// a single binary identity (a digest and a size): no text is made per item.
// Its first four bytes should be its most varied ones (a digest's).
using TBinaryBucketKey = std::array<std::uint8_t, 40>;

// Gives an item the keys of the buckets it is compared in.
class IFileBucketer
{
public:
    virtual QStringList GetBucketKeys(const TFileInfo& AFile) = 0;
    // True when every item of this comparison has at most one key, answered
    // by GetBinaryBucketKey instead of GetBucketKeys.
    virtual bool HasBinaryBucketKeys() const { return false; }
    // The item's one key; false when it has none (it matches nothing). Asked
    // again for the same item, it answers the same.
    virtual bool GetBinaryBucketKey(const TFileInfo&, TBinaryBucketKey&) { return false; }

protected:
    ~IFileBucketer() = default;
};

// Decides whether two items of one bucket are similar. An answer of true marks
// both items with SetHasDuplicate(true).
class IFileSimilarity
{
public:
    virtual bool AreSimilar(TFileInfo& A, TFileInfo& B) = 0;

    // True declares that AreSimilar answers exactly whether two items share a
    // bucket key of the bucketer they are grouped with. The grouping then joins
    // a bucket's items without testing its pairs and marks them itself.
    virtual bool SimilarByBucketKey() const { return false; }

protected:
    ~IFileSimilarity() = default;
};

// Progress and cancellation of the comparison, implemented by the engine.
class IProgress
{
public:
    virtual void Report(double APercent) = 0;
    virtual bool Cancelled() = 0;

protected:
    ~IProgress() = default;
};

// What CompareAttributes orders by: a number, or a text with the letters A
// to Z folded to lower case. Sorts make one key per item instead of
// converting both values in every comparison.
struct TAttributeSortKey
{
    bool IsText = false;
    std::int64_t Number = 0;
    QString Text;  // already folded

    static TAttributeSortKey FromNumber(std::int64_t AValue);
    static TAttributeSortKey FromText(const QString& AText);
    // Numbers come before texts; only the sign of the answer counts.
    static int Compare(const TAttributeSortKey& ALeft, const TAttributeSortKey& ARight);
};

// Raised by a scanner whose source failed in a way that leaves the scan's
// result unknown (a service that cannot be reached, answers an error or
// something its interface never gives): the engine ends the scan as failed
// with this text, where another failure of a folder only skips that folder.
class EScanSourceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Where a scanner's rules report an entry they leave out: AText (the
// rule's words, ending with ": ") and AName are logged at ALevel, and the
// entry counts under the rule among what the scan left out. The engine that
// runs the scanner; any thread.
class ILeftOutSink
{
public:
    virtual void LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel) = 0;

protected:
    ~ILeftOutSink() = default;
};

// Where a walk reports what it met: the intake of what it lists, and what
// it skips or leaves out. The engine gives the walk one for each folder it
// visits, carrying that visit's context (where its items gather, and the
// folder the user listed, named when it is left out); any thread.
class IWalkIntake : public ILeftOutSink
{
public:
    // Takes the item (true) or frees it (false).
    virtual bool AddFile(std::unique_ptr<TFileInfo> AFile) = 0;
    // What the walk met and could not take: a name the scan cannot carry, a
    // folder it could not read or that was replaced.
    virtual void SkipInvalidName(const QString& AText, const QString& APath) = 0;
    virtual void SkipUnreadableFolder(const QString& APath, const QString& AReason) = 0;
    virtual void SkipReplacedFolder(const QString& APath) = 0;

protected:
    ~IWalkIntake() = default;
};

// What a scanner calls on the engine that runs it: what its rules leave
// out, and whether the walk goes on. What the walk lists goes to the walk's
// intake instead.
class IScanHost : public ILeftOutSink
{
public:
    virtual TScanStatus Status() const = 0;
    // The folders walked now are the masters (folder comparison).
    virtual bool ScanningMaster() const = 0;
    // An item whose file could not be read as listed (ACause: the words of
    // its log line).
    virtual void CountUnreadableFile(QStringView ACause) = 0;
    // The configuration of the last scan, or of the scan loaded in its place.
    virtual const TScanConfig& ScanSettings() const = 0;
    // Replaces the scanner's stored data lines of that configuration (a
    // sign-out forgets them, a sign-in drops a value it took); main thread.
    virtual void SetScanData(const QStringList& AData) = 0;
    // Whether an action or undo the host runs was asked to stop: a request it
    // waits for ends.
    virtual bool ActionStopping() const = 0;

protected:
    ~IScanHost() = default;
};

namespace Parallel
{
class TWorkBatch;
}

// What work on items' content (their preparation for the comparison, the
// reads a comparison makes) is given by the scan it is done for: the host
// that runs that scan, whose stop ends long reads and which counts the items
// that could not be read; whether the scan uses the hash cache (its
// request's choice); and the work batch the items are handled in, none for
// an item handled on its own.
class TContentWork
{
public:
    TContentWork(IScanHost& AHost, bool AHashCache, Parallel::TWorkBatch* ABatch = nullptr)
        : FHost(AHost), FBatch(ABatch), FHashCache(AHashCache)
    {
    }

    IScanHost& Host() const { return FHost; }
    bool HashCache() const { return FHashCache; }
    Parallel::TWorkBatch* Batch() const { return FBatch; }
    // The same work within ABatch.
    TContentWork InBatch(Parallel::TWorkBatch* ABatch) const { return TContentWork(FHost, FHashCache, ABatch); }
    // The scan is being stopped: long reads end at their next block.
    bool Stopping() const { return FHost.Status() == ssStopping; }

private:
    IScanHost& FHost;
    Parallel::TWorkBatch* FBatch;
    bool FHashCache;
};

// The abstract base of every scanner. The engine creates one instance per
// scan mode and reaches everything mode-specific through these operations.
class TScanner : public IFileBucketer, public IFileSimilarity
{
public:
    TScanner() = default;
    TScanner(const TScanner&) = delete;
    TScanner& operator=(const TScanner&) = delete;
    virtual ~TScanner() = default;

    bool AreSimilar(TFileInfo& A, TFileInfo& B) override;
    QStringList GetBucketKeys(const TFileInfo& AFile) override;
    virtual bool AnalyzeFiles(TFileList& AFileList, bool APreliminary);
    // Runs on parallel workers; may set the flag, never clears it. A rule
    // that refuses an item says so through LeaveOut, which counts it: a
    // refusal said only in the log is no entry left out (an empty-folder
    // scan's folder that is not empty).
    virtual bool CheckFile(TFileInfo& AFile, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected);
    // The walk's three steps for a folder report to AIntake, the intake of
    // the folder's visit.
    virtual bool CheckFolder(TFolder& AFolder, const TScanConfig& ASettings, std::atomic<bool>& AHiddenObjectsDetected,
                             IWalkIntake& AIntake);
    virtual bool CheckValidDragDropData(const QMimeData* AData);
    // Asked first for an item an action would take away (AAction: a
    // deletion, a move elsewhere, a link in its place): false with the reason
    // in AReason when the action would do nothing or must not be tried (a
    // link to the very file it already is); otherwise it does the slow work
    // the action needs beforehand (a full read for the proof an undo relies
    // on), so that nothing slow lies between CheckKeptCopy, asked next, and
    // the act. The base: nothing to do.
    virtual bool PrepareToTakeAway(TFileInfo& AFile, TResolveAction AAction, QString& AReason);
    // Asked at the moment an action would take the item's content away (a
    // deletion, a move elsewhere, a link in its place): true while its group
    // still holds another copy to keep and the item is still what the scan
    // found; otherwise false with the reason in AReason, and nothing may be
    // done to the item. The base knows only what the actions of this result
    // set did: another member that none of them resolved.
    virtual bool CheckKeptCopy(TFileInfo& AFile, QString& AReason);
    // A symbolic link that an earlier action of this result set made in
    // place of another member, and that leads to the item's file: an act
    // that takes the file from its path (a deletion, a move, a rename) would
    // leave that link leading nowhere. Its path, or empty when there is none.
    // The base makes no links.
    virtual QString OwnLinkTo(const TFileInfo& AFile);
    // The proof that an undo of a permanent deletion could rebuild the item
    // from another member of its group, one holding the very same bytes;
    // asked on the main thread, run on any (TIdenticalCopyProof). The base:
    // true, it rebuilds nothing from a copy.
    virtual TIdenticalCopyProof IdenticalCopyProof(const TFileInfo& AFile);
    // Compares the two items' AttributeSortKey. Not virtual on purpose: a
    // scanner changes the order of a column by overriding AttributeSortKey,
    // so the engine's sort and this comparison can never disagree.
    int CompareAttributes(const TFileInfo& ALeft, const TFileInfo& ARight, TSupportedAttribute AAttribute);
    // The base key: group number, size and modification time as numbers, any
    // other attribute as the display text of GetAttributeValue.
    virtual TAttributeSortKey AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttribute);
    virtual int CompareFiles(const TFileInfo& ALeft, const TFileInfo& ARight);
    virtual TFolders ConvertFolder(std::unique_ptr<TFolder> AFolder);
    virtual int DefaultSelectMethod();
    virtual bool DeleteFile(TFileInfo& AFile, bool APermanently);
    virtual bool ExactMatch();
    // For a scanner without ExactMatch: tells the items that can match only
    // an item of their own size (by content alone); the engine drops those
    // that no other item shares a size with before the analysis. Empty (the
    // base): every item stays.
    virtual std::function<bool(const TFileInfo&)> SizeBoundTest();
    virtual bool FolderExists(const TFolder& AFolder);
    virtual std::unique_ptr<TFolder> GetFolderByName(const QString& AFolderName);
    virtual TFolders GetFolders(const TFolder& AFolder, IWalkIntake& AIntake);
    virtual QString GetName();
    virtual TSettingsInfo GetSettingsInfo();
    virtual bool IsAppFolder(const TFolder& AFolder);
    virtual bool IsCompressed(const TFileInfo& AFile);
    virtual bool IsDataRecall(const TFileInfo& AFile);
    virtual bool IsHardLink(const TFileInfo& AFile);
    virtual bool IsHidden(const TFileInfo& AFile);
    virtual bool IsHidden(const TFolder& AFolder);
    virtual bool IsJunctionPoint(const TFolder& AFolder);
    virtual bool IsSymbolicLink(const TFileInfo& AFile);
    virtual bool IsSymbolicLink(const TFolder& AFolder);
    virtual bool IsSysFile(const TFileInfo& AFile);
    virtual bool IsSysFolder(const TFolder& AFolder);
    virtual bool IsTempFile(const TFileInfo& AFile);
    virtual bool IsTempFolder(const TFolder& AFolder);
    virtual bool IsTrashFolder(const TFolder& AFolder);
    virtual bool LinkToOriginal(TFileInfo& AFile, TFSLinkType ALinkType);
    virtual bool MoveFile(TFileInfo& AFile, const TFolder* ADestFolder, bool AKeepFolderStructure);
    virtual TProgressMethod ProgressMethod();
    virtual bool PutBack(TFileInfo& AFile);
    virtual bool Rename(TFileInfo& AFile, const QString& ANewName);
    virtual bool RestoreName(TFileInfo& AFile);
    virtual bool ScanExcludedFolders();
    virtual std::unique_ptr<TFolder> SelectFolder();
    virtual std::vector<TSupportedAttribute> SupportedAttributes();
    virtual TScannerFeatures SupportedFeatures();
    virtual bool UnDeleteFile(TFileInfo& AFile, bool APermanently);
    virtual bool Unlink(TFileInfo& AFile, TFSLinkType ALinkType);
    virtual void Activate();
    virtual void ClearPreview(QImage* APreviewImg);
    virtual void Initialize();
    virtual void ProcessGroups(TGroupList& AGroups, TFileList& AFiles, TProcessingParams& AParams);
    // The listed files of a loaded scan, taken by AIntake; what it leaves
    // out, and how many of them are gone, go into ALeftOut.
    virtual void ScanFiles(const TPathList& AFiles, TLeftOutTally& ALeftOut, IWalkIntake& AIntake);
    virtual void ScanFolder(TFolder& AFolder, bool AIsTopLevel, IWalkIntake& AIntake);
    virtual void SelectFolders(TFolders& AFolders);
    virtual void ShowFile(TFileInfo& AFile);
    virtual void ShowFileLocation(TFileInfo& AFile);
    virtual void ShowFileWith(TFileInfo& AFile);
    virtual void ShowPreview(TFileInfo& AFile, QImage* APreviewImg, const TPreviewOptions& AOptions);
    // Main thread: the fetch the preview of AFile needs before it is drawn;
    // empty (the default) when ShowPreview draws it at once.
    virtual TPreviewFetch PreviewFetch(TFileInfo& AFile);
    virtual void ShowProperties(TFileInfo& AFile);
    // Called also without an item (null) when the user has none focused.
    virtual void ShowTrashFolder(TFileInfo* AFile);
    virtual void SortInternal(TFileList& AFiles);
    virtual void Dump(TFileList& AFiles);

    // The engine walks the folders of one root on several threads at once
    // only for a scanner that answers true: then CheckFolder, GetFolders and
    // ScanFolder run concurrently for different folders, each with its own
    // visit's intake.
    virtual bool CanWalkInParallel() const { return false; }
    // A folder reached in a roundabout way (a link to a folder, a mount
    // inside the tree) may be the same folder as one reached directly; the
    // parallel walk enters it only after every direct folder, so which of the
    // two ways in wins never depends on timing.
    virtual bool IsIndirectFolder(const TFolder&) { return false; }

    // Before the walk of each scan: what the scan runs by. The scanner keeps
    // its copy for the scan and for acting on its results afterwards.
    virtual void Prepare(const TScanRequest& ARequest) { FRequest = ARequest; }
    // The request of the scan last prepared (the defaults before the first).
    const TScanRequest& Request() const { return FRequest; }
    // The engine that runs the scanner, given when its registry makes it (a
    // scanner made by hand is given one before it is used).
    void SetHost(IScanHost* AHost) { FHost = AHost; }
    IScanHost& Host();
    const IScanHost& Host() const;

    QString Name() { return GetName(); }

    // Set by the engine that creates the scanner.
    void SetLeftOutSink(ILeftOutSink* ASink) { FLeftOutSink = ASink; }

    // Why the last action or undo on an item failed, in the words of its
    // log line (untranslated; empty when the scanner gave none). The engine
    // takes it right after each call that answered false: actions run on
    // one worker, one item at a time.
    QString TakeActionFailure() { return std::exchange(FActionFailure, QString()); }

protected:
    void NoteActionFailure(const QString& AReason) { FActionFailure = AReason; }
    // An entry this scanner's rules leave out, logged and counted; without
    // an engine (a scanner on its own) only logged.
    void LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel);

private:
    QString FActionFailure;  // only the action worker touches it
    TScanRequest FRequest;
    IScanHost* FHost = nullptr;
    ILeftOutSink* FLeftOutSink = nullptr;
};

// How the engine's registry creates a mode's scanner.
using TScannerClass = std::function<std::unique_ptr<TScanner>()>;

template <typename T>
TScannerClass ScannerClass()
{
    return [] { return std::unique_ptr<TScanner>(std::make_unique<T>()); };
}

// Compares two display texts with the letters A to Z folded to lower case and
// every other character by its code; only the sign of the answer counts.
int CompareTextAsciiCaseless(const QString& ALeft, const QString& ARight);
