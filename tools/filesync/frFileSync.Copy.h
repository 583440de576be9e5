#pragma once

#include "frFileSync.Compare.h"

#include <QString>
#include <QStringList>

#include <array>
#include <atomic>

// Selection of the compared entries and the copies between the two trees.

enum TAutoSelectOption {
    auAll,
    auNone,
    auReverse,
    auOlder,
    auNewer,
    auSmaller,
    auLarger,
    auDiffs,
    // What "copy newest or missing" takes: entries the other side lacks, and
    // differing files that are newer than their counterpart.
    auNewestOrMissing
};

// True when APath lies below AFolder ("/"-terminated prefix, case-sensitive).
bool IsInsideFolder(const QString& APath, const QString& AFolder);

// Sets every entry's check mark by the option (the whole panel, all depths).
void ApplyAutoSelect(TFSObjectList& AEntries, TAutoSelectOption AOption);
// Gives every entry below AFolder the folder's check mark.
void ApplyNestedChecks(TFSObjectList& AEntries, const TFSObjectInformation& AFolder);
// Whether some entry below AFolder has a check mark other than the folder's.
bool HasMixedNestedChecks(const TFSObjectList& AEntries, const TFSObjectInformation& AFolder);

struct TCheckedCount
{
    int Entries = 0;
    int Files = 0;
    qint64 Bytes = 0;
};
TCheckedCount CountChecked(const TFSObjectList& AEntries);

// What one copy run did: files and folders copied, and every entry it left
// alone with the reason ("path: reason").
struct TCopyOutcome
{
    int Copied = 0;
    QStringList Problems;
};

// Copies the checked entries of one panel into the other panel's tree. A
// file is copied to a temporary file in the target folder, synced, and
// renamed into place with its times; a file changed on either side since the
// comparison, or a target that is the source itself, is skipped and reported.
// A cancel stops before the next entry.
class TOneWayCopy final
{
public:
    TOneWayCopy(const std::array<QString, 2>& ARoots, const std::atomic<bool>& ACancel,
                IFileSyncReport* AReport = nullptr);

    void Run(const TFSObjectList& ASource, TWhichPanel ASourcePanel, TCopyOutcome& AOutcome);

    // The entry's path under the other root; empty when it is not below its own.
    QString TargetPath(const QString& AFileName, TWhichPanel ASourcePanel) const;

    // Prefix of the temporary files a copy writes beside its target.
    static inline const QString TempPrefix = QStringLiteral(".korvane-sync-");

private:
    // Empty on success, else why the entry was left alone.
    QString CopyFolder(const TFSObjectInformation& AEntry, const QString& ATarget);
    QString CopyFile(const TFSObjectInformation& AEntry, const QString& ATarget);

    std::array<QString, 2> FRoots;
    const std::atomic<bool>& FCancel;
    IFileSyncReport* FReport;
};
