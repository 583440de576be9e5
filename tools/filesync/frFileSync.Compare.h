#pragma once

#include "Common.Messaging.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// The engine of the folder comparison tool: both trees walked, every entry
// paired with the one at the same relative path under the other root and
// flagged, one sorted list per panel.

enum TWhichPanel : int { pnLeft = 0, pnRight = 1 };

inline TWhichPanel OtherPanel(TWhichPanel APanel)
{
    return APanel == pnLeft ? pnRight : pnLeft;
}

inline constexpr std::array<TWhichPanel, 2> BothPanels = {pnLeft, pnRight};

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
    // The counterpart would lie below a folder of the other panel that could
    // not be read: never copied there, never taken for missing.
    bool CounterpartUnknown = false;
    // What stood opposite when compared (-1: nothing), so a copy can tell
    // that the target changed since.
    qint64 CounterpartSize = -1;
    qint64 CounterpartModified = -1;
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

// The answer of one comparison.
struct TComparisonResult
{
    std::array<TFSObjectList, 2> Files;
    // Every file found different, in the order found (no folders).
    QStringList Diffs;
    // Folders that could not be listed, of both panels.
    QStringList Unreadable;
    // Entries that are neither files nor folders (pipes, sockets, devices,
    // links to them or to nothing) or whose names cannot be carried: left out.
    int LeftOut = 0;
};

// Milliseconds since the epoch of a modification time; the comparison works
// at this resolution, so file systems that keep coarser times still agree.
qint64 ModifiedMs(const QString& APath, bool* AOk = nullptr);

// "/"-terminated, symbolic links resolved; empty when APath is no folder.
QString CanonicalFolder(const QString& APath);

// Why two roots cannot be compared (equal, or one inside the other), or
// empty when they can.
QString RootsConflict(const QString& ALeft, const QString& ARight);

// True when the two files hold the same bytes. Raises when either cannot be
// read; gives up (false) when ACancel is set.
bool SameContent(const QString& AFirst, const QString& ASecond, const std::atomic<bool>& ACancel);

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

private:
    struct TScanned
    {
        QString Path;
        qint64 Size = 0;
        qint64 Modified = -1;
        bool IsDirectory = false;
        bool Unreadable = false;
    };
    bool Walk(TWhichPanel APanel, std::vector<TScanned>& AOut, TComparisonResult& AResult);
    bool Visit(TWhichPanel APanel, const TScanned& AEntry, const QHash<QString, const TScanned*>& AOther,
               TComparisonResult& AResult);
    void Report(const QString& AText, bool AInfinite, float AValue, const QString& AStatus);
    // ARelative lies below a folder of APanel that could not be listed.
    bool BelowUnreadable(TWhichPanel APanel, const QString& ARelative) const;

    std::array<QString, 2> FRoots;
    const std::atomic<bool>& FCancel;
    IFileSyncReport* FReport;
    qint64 FTotalBytes = 0;
    qint64 FProcessedBytes = 0;
    qint64 FLastProgress = 0;
    QHash<QString, TFSObject> FLeftByPath;
    // Relative paths, "/"-terminated ("" for the root), of each panel's
    // folders that could not be listed.
    std::array<QStringList, 2> FUnreadable;
};
