#pragma once

#include "Common.Messaging.h"
#include "Common.OverlayLayers.Linux.h"
#include "uLocalDirectory.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/types.h>

// The engine of the folder comparison tool: both trees walked, every entry
// paired with the one at the same relative path under the other root and
// flagged, one sorted list per panel.

enum TWhichPanel : int { pnLeft = 0, pnRight = 1 };

inline TWhichPanel OtherPanel(TWhichPanel APanel)
{
    return APanel == pnLeft ? pnRight : pnLeft;
}

inline constexpr std::array<TWhichPanel, 2> BothPanels = {pnLeft, pnRight};

// What a listing saw of an entry: the entry itself (links not followed) and
// its content (a link's target). A copy acts only while the entry is still
// this one, to the nanosecond of both its times.
struct TListedEntry
{
    dev_t EntryDevice = 0;
    ino_t EntryInode = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    std::int64_t Size = 0;
    std::int64_t ModifiedNs = 0;
    std::int64_t ChangedNs = 0;
    bool IsSymLink = false;

    static TListedEntry Of(const TDirRecord& ARecord);
    TFolderId Folder() const { return {Device, Inode}; }
};

// The same as the folder entries' actions examine an entry (FolderEntry::SameAs).
struct TEntryFacts;
TEntryFacts FactsOf(const TListedEntry& AListed);

// What the comparison left out at a path, or above it: nothing is copied
// there, and what stands there is never taken for missing.
enum class TBlock : std::uint8_t {
    bkNone,
    bkUnreadable,    // a folder whose entries could not be listed (only ever above)
    bkLinkedFolder,  // a symbolic link to a folder
    bkSpecial,       // a pipe, socket or device, or a link to one
    bkDangling,      // a symbolic link to nothing
};

// What stood opposite an entry when it was compared.
enum class TCounterpartKind : std::uint8_t { ckNone, ckFile, ckFolder };

// One file or folder of a panel, or a row standing in for one in the view.
// Times are milliseconds since the epoch (-1: none).
class TFSObjectInformation
{
public:
    TFSObjectInformation(const QString& AFileName, qint64 AFileSize, qint64 AModified, bool AIsDirectory,
                         bool AIsPlaceholder, bool AIsRoot)
        : FileName(AFileName), FileSize(AFileSize), Modified(AModified), IsDirectory(AIsDirectory),
          IsPlaceholder(AIsPlaceholder), IsRoot(AIsRoot)
    {
    }

    // A folder with a check mark other than its own somewhere below it.
    bool HasMixedNestedChecks() const { return IsChecked ? CheckedBelow < Below : CheckedBelow > 0; }

    QString FileName;
    qint64 FileSize = 0;
    qint64 Modified = -1;
    bool IsDirectory = false;
    bool IsPlaceholder = false;
    bool IsRoot = false;
    bool IsChecked = false;
    bool IsDiff = false;
    bool IsNewer = false;
    bool IsOlder = false;
    bool IsBigger = false;
    bool IsSmaller = false;
    // The other panel has nothing of the same kind at this relative path.
    bool IsAlone = false;
    // A folder whose entries could not be listed: what lies below it is unknown.
    bool IsUnreadable = false;
    // The counterpart is, or lies below, something the comparison of the
    // other panel left out (Blocked says what): never copied there, never
    // taken for missing.
    bool CounterpartUnknown = false;
    TBlock Blocked = TBlock::bkNone;
    bool BlockedAtCounterpart = false;  // the counterpart itself, not a folder above it

    TListedEntry Listed;
    TCounterpartKind CounterpartKind = TCounterpartKind::ckNone;
    TListedEntry CounterpartListed;

    // The folder entry this one lies in (none at the root), and for a folder
    // the number of entries below it and how many of them are checked: kept
    // as checks change, so a row tells its mixed state without a walk.
    TFSObjectInformation* Parent = nullptr;
    int Below = 0;
    int CheckedBelow = 0;
};

using TFSObject = std::shared_ptr<TFSObjectInformation>;
using TFSObjectList = std::vector<TFSObject>;

struct TFileSyncProgressInfo
{
    TFileSyncProgressInfo(bool AIsInfinite, const QString& AStatusText, float AValue)
        : IsInfinite(AIsInfinite), Value(AValue), StatusText(AStatusText)
    {
    }
    bool IsInfinite = false;
    float Value = 0;
    QString StatusText;
};

class TUpdateProgressMessage final : public TMessage<TFileSyncProgressInfo> { using TMessage::TMessage; };
class TUpdateStatusTextMessage final : public TMessage<QString> { using TMessage::TMessage; };
class TUpdateNestedChecksMessage final : public TMessage<std::pair<TWhichPanel, TFSObject>> { using TMessage::TMessage; };
class TCopyDoneMessage final : public TMessageBase {};
class TCompareRootsDoneMessage final : public TMessageBase {};

// Where a run reports to; called on the worker thread.
class IFileSyncReport
{
public:
    virtual ~IFileSyncReport() = default;
    virtual void Progress(const TFileSyncProgressInfo& AInfo) = 0;
    virtual void StatusText(const QString& AText) = 0;
};

// What a comparison left out, by cause (the status line names each).
struct TLeftOutCounts
{
    int Special = 0;        // pipes, sockets, devices, links to them or to nothing
    int LinkedFolders = 0;  // symbolic links to folders
    int BadNames = 0;       // names whose bytes are not valid UTF-8
    int Total() const { return Special + LinkedFolders + BadNames; }
};

// The answer of one comparison, with what it compared: the lists a copy
// works from.
struct TComparisonResult
{
    std::array<QString, 2> Roots;
    // Each root's folder as the comparison found it; a copy writes only into
    // that very folder.
    std::array<TFolderId, 2> RootIds{};
    std::array<TFSObjectList, 2> Files;
    // Every file found different, in the order found (no folders).
    QStringList Diffs;
    // Folders that could not be listed, of both panels.
    QStringList Unreadable;
    TLeftOutCounts LeftOut;
    // Per panel, the relative paths of what was left out there, and why.
    std::array<QHash<QString, TBlock>, 2> LeftOutAt;
    // Why the roots cannot be compared, found only by the walk (one shows
    // the other through a bind mount); empty when they can. The lists are
    // then empty.
    QString Refusal;
};

// The texts of a refusal of the roots, as the README words them.
QString SameRootsText();
QString NestedRootsText();

// Why two roots cannot be compared, or empty when they can: one is the other
// (the same device and inode), or one lies below the other (".." leads from
// it to the other). Known by identity, never by the text of the paths.
QString RootsConflict(const QString& ALeft, const QString& ARight);

// The comparison of two roots (without trailing "/"). Folders reached through
// symbolic links are not entered; only regular files (or links to them) are
// listed as files. Answers nothing when cancelled.
class TFolderComparison final
{
public:
    TFolderComparison(const QString& ALeftRoot, const QString& ARightRoot, const std::atomic<bool>& ACancel,
                      IFileSyncReport* AReport = nullptr);

    std::optional<TComparisonResult> CompareFolders();

    // Sort order of a panel: folders first, then by path (ordinal), then size.
    static void SortEntries(TFSObjectList& AEntries);
    // Links each entry to the folder entry it lies in and counts each
    // folder's entries below it.
    static void LinkFolders(TFSObjectList& AEntries);

    // Prefix of the temporary files a copy writes beside its target.
    static inline const QString TempPrefix = QStringLiteral(".korvane-sync-");

private:
    struct TScanned
    {
        QString Path;
        qint64 Size = 0;
        qint64 Modified = -1;
        bool IsDirectory = false;
        bool Unreadable = false;
        TListedEntry Listed;
    };
    bool Walk(TWhichPanel APanel, std::vector<TScanned>& AOut, TComparisonResult& AResult);
    void LeaveOut(TWhichPanel APanel, const QString& APath, const TDirRecord& ARecord, TComparisonResult& AResult);
    void CleanTemporary(const QString& AFolder, const TDirRecord& ARecord, pid_t AWriter);
    bool Visit(TWhichPanel APanel, const TScanned& AEntry, const QHash<QString, const TScanned*>& AOther,
               TComparisonResult& AResult);
    bool SameContent(const TScanned& AFirst, const TScanned& ASecond);
    void Report(const QString& AText, bool AInfinite, float AValue, const QString& AStatus);
    // What of APanel keeps ARelative from being known there: a left-out
    // entry at it or above it, or an unreadable folder above it.
    std::pair<TBlock, bool> BlockOf(TWhichPanel APanel, const QString& ARelative,
                                    const TComparisonResult& AResult) const;

    std::array<QString, 2> FRoots;
    std::array<TFolderId, 2> FRootIds{};
    const std::atomic<bool>& FCancel;
    IFileSyncReport* FReport;
    qint64 FTotalBytes = 0;
    qint64 FProcessedBytes = 0;
    qint64 FLastProgress = 0;
    QHash<QString, TFSObject> FLeftByPath;
    // Relative paths ("" for the root) of each panel's folders that could
    // not be listed.
    std::array<QSet<QString>, 2> FUnreadable;
    // Read buffers of the content comparison, made once per run.
    std::vector<std::uint8_t> FBufferA;
    std::vector<std::uint8_t> FBufferB;
};

// The path of AFileName below ARoot ("a/b"), or empty when it is not below it.
QString RelativeTo(const QString& AFileName, const QString& ARoot);
