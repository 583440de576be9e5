#pragma once

#include "Common.PathList.h"
#include "uScanTypes.Enums.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class TFileInfo;

// Snapshot of a running scan, read by the main window's progress timer.
struct TScannerProgressInfo
{
    TScanStatus Status = ssIdle;
    int TotalCount = 0;
    int SkippedCount = 0;
    int DuplicateCount = 0;
    QString CurrentPath;
    float PercentComplete = 0;  // 0 to 100
    std::chrono::milliseconds TimeElapsed{0};
    std::chrono::milliseconds TimeRemaining{0};
};

// What a scan left out, for its end to say so: each folder the user listed
// that it did not scan, and how many entries each skip rule left out.
struct TLeftOutFolder
{
    QString Path;    // as listed, ending with "/"
    QString Reason;  // the words of the log line ("does not exist", "cannot be read: ...")
};

struct TLeftOutCause
{
    QString Cause;  // the log line's words before the path: "File skipped (include masks)"
    std::int64_t Count = 0;
};

struct TScanLeftOut
{
    std::vector<TLeftOutFolder> Folders;  // in the order they were listed
    std::vector<TLeftOutCause> Causes;    // the most entries first
    // Of a scan limited to listed files (a loaded scan): how many it listed,
    // and how many of those no longer exist.
    std::int64_t ListedFiles = 0;
    std::int64_t MissingListedFiles = 0;
    bool IsEmpty() const { return Folders.empty() && Causes.empty() && MissingListedFiles == 0; }
};

// Number and total size of the checked result items.
struct TSelectionInfo
{
    int Count = 0;
    std::int64_t Size = 0;
};

// Statistics of one result category.
struct TResultStat
{
    int Count = 0;
    double Percent = 0;
    std::int64_t Size = 0;
};

// One entry per result category; category n (1 to 7) is at index n - 1.
inline constexpr int ResultCategoryCount = 7;
using TResultStats = std::array<TResultStat, ResultCategoryCount>;

// An item a resolve action left as it was without trying, and why: acting
// on it could have lost the last copy of its content. For an undo: an item
// it could not put back, and why.
struct TRefusedItem
{
    QString Path;    // as shown to the user
    QString Reason;  // untranslated
};

// Progress of a resolve action.
struct TProgressInfo
{
    TProgressInfo() = default;
    TProgressInfo(int ATotalItems, int ACurrent, int AFailed, std::vector<TRefusedItem> ARefused = {})
        : TotalItems(ATotalItems), Current(ACurrent), Failed(AFailed), Refused(std::move(ARefused))
    {
    }

    int TotalItems = 0;
    int Current = 0;
    int Failed = 0;
    // Counted in Failed too, in the order met.
    std::vector<TRefusedItem> Refused;
};

// How a resolve action reports; the flag is true only for the last report.
// Always invoked on the main thread.
using TProgressCallback = std::function<void(const TProgressInfo& AInfo, bool AFinished)>;

// What a scanner's ProcessGroups took away from the results.
struct TProcessingParams
{
    int RemovedDuplicateCount = 0;
    std::int64_t RemovedDuplicatesSize = 0;
};

// Folders and file paths handed to a scan from outside (hash cache, scan
// files, spreadsheet reports).
struct TScanImportData
{
    QStringList IncludePaths;
    TPathList Files;
};

// One entry of the undo stack. The items belong to the engine's item list.
struct TActionInfo
{
    TResolveAction ResolveAction = raDeletePermanently;
    std::vector<TFileInfo*> ItemsProcessed;
};

// Per-group facts read by the selection rules.
struct TGroupInfo
{
    QDateTime Newest;
    QDateTime Oldest;
    QString Extensions;
    QString OriginalNames;
};

// Per-folder facts read by the selection rules.
struct TFolderInfo
{
    QDateTime Newest;
    QDateTime Oldest;
};

// Parameters of an automatic selection rule.
struct TAutoSelectParams
{
    QString Key;
    QString Value;

    bool operator==(const TAutoSelectParams&) const = default;
};

// The starting parameters of a rule that takes none: two empty strings.
extern const TAutoSelectParams EmptyAutoSelectParams;

// The configuration of one scan, filled by the main window before a scan.
struct TScanConfig
{
    std::int64_t MaxFileSize = -1;  // bytes; -1 = no limit
    std::int64_t MinFileSize = -1;  // bytes; -1 = no limit
    QString IncludeMasks;           // separated by ";"
    QString ExcludeMasks;           // separated by ";"
    int SimilarityThreshold = 0;    // percent
    QStringList IncludePaths;
    QStringList ExcludePaths;       // folder comparison: the compared folders
    QStringList ScanData;           // the scanner's data section, "name=value" entries

    void SetScanData(const QStringList& AData) { ScanData = AData; }
    // Why a file of ASize bytes stays out of the scan (the log's text), or
    // null when its size lets it in. Every scanner applies the same limits.
    const char* SizeSkipReason(std::int64_t ASize, bool ASkipZeroSize) const;
};

// The names under which a scanner keeps its folders, masks and data in the
// settings file.
struct TSettingsInfo
{
    QString SectionName;
    QString DataSectionName;
    QString IncludeFoldersName;
    QString ExcludeFoldersName;
    QString IncludeMasksName;
    QString ExcludeMasksName;
    QString DefaultIncludeMasks;

    bool operator==(const TSettingsInfo&) const = default;
};
