#pragma once

#include "frFileSync.Compare.h"

#include <QString>

// The check marks of the compared entries. Every change goes through
// SetChecked, which keeps each folder's count of checked entries below it,
// so a grid row tells its mixed state at once however large the tree.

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

// Whether the option checks the entry.
bool SelectedBy(const TFSObjectInformation& AEntry, TAutoSelectOption AOption);

// Sets one entry's check mark and the counts of the folders above it.
void SetChecked(TFSObjectInformation& AEntry, bool AChecked);

// Sets every entry's check mark by the option (the whole panel, all depths).
void ApplyAutoSelect(TFSObjectList& AEntries, TAutoSelectOption AOption);
// Gives every entry below AFolder the folder's check mark.
void ApplyNestedChecks(TFSObjectList& AEntries, const TFSObjectInformation& AFolder);

struct TCheckedCount
{
    int Entries = 0;
    int Files = 0;
    qint64 Bytes = 0;
};
TCheckedCount CountChecked(const TFSObjectList& AEntries);
