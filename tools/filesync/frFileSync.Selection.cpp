/*
 * Decides which entries an option selects and sets their check marks, one by one through
 * SetChecked, so that the folder counts stay right.
 */
#include "frFileSync.Selection.h"

bool IsInsideFolder(const QString& APath, const QString& AFolder)
{
    // Dropping a final slash makes "/a" and "/a/" equal. Testing the character at n keeps "/abc"
    // out of "/a", and the folder is not inside itself.
    const qsizetype n = AFolder.endsWith(QLatin1Char('/')) ? AFolder.size() - 1 : AFolder.size();
    return APath.size() > n + 1 && APath[n] == QLatin1Char('/') && QStringView(APath).left(n) == QStringView(AFolder).left(n);
}

bool SelectedBy(const TFSObjectInformation& AEntry, TAutoSelectOption AOption)
{
    switch (AOption) {
    case auAll: return true;
    case auNone: return false;
    case auReverse: return !AEntry.IsChecked;
    case auOlder: return AEntry.IsOlder;
    case auNewer: return AEntry.IsNewer;
    case auSmaller: return AEntry.IsSmaller;
    case auLarger: return AEntry.IsBigger;
    case auDiffs: return AEntry.IsDiff;
    case auNewestOrMissing:
        // Folders that hold differences carry IsDiff too, so they are left out here unless the
        // other side lacks them.
        return AEntry.IsAlone || (!AEntry.IsDirectory && AEntry.IsDiff && AEntry.IsNewer);
    }
    return false;
}

void SetChecked(TFSObjectInformation& AEntry, bool AChecked)
{
    // Setting the same mark twice must not count twice in the folders above.
    if (AEntry.IsChecked == AChecked)
        return;
    AEntry.IsChecked = AChecked;
    const int step = AChecked ? 1 : -1;
    for (TFSObjectInformation* folder = AEntry.Parent; folder; folder = folder->Parent)
        folder->CheckedBelow += step;
}

void ApplyAutoSelect(TFSObjectList& AEntries, TAutoSelectOption AOption)
{
    for (const TFSObject& e : AEntries)
        SetChecked(*e, SelectedBy(*e, AOption));
}

// AFolder keeps its own mark, which the caller must set first.
void ApplyNestedChecks(TFSObjectList& AEntries, const TFSObjectInformation& AFolder)
{
    for (const TFSObject& e : AEntries)
        if (IsInsideFolder(e->FileName, AFolder.FileName))
            SetChecked(*e, AFolder.IsChecked);
}

TCheckedCount CountChecked(const TFSObjectList& AEntries)
{
    TCheckedCount count;
    for (const TFSObject& e : AEntries)
        if (e->IsChecked) {
            ++count.Entries;
            // Folders add to Entries but not to Files or Bytes.
            if (!e->IsDirectory) {
                ++count.Files;
                count.Bytes += e->FileSize;
            }
        }
    return count;
}
