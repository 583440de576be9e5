// Dropping the whole result set at once, outside the undo stack.

#include "uScanEngine.h"

#include "Common.AppLog.h"
#include "uScanEngine.Internal.h"

using namespace ScanEngineInternal;

void TScanEngine::ResetResults()
{
    // The scan thread owns the item list while it runs.
    if (IsScanThreadRunning() || IsScanRunning()) {
        AppLog().WriteLog(QStringLiteral("Failed to reset results: a scan is running"), TLogLevel::Warnings);
        return;
    }
    GuardedVoid("Failed to reset results", [this] {
        FreeResults();
        TFileInfo::Reset();
        FResults.RenewDataGuid();
        TResultList::SendResultSetChanged();
    });
}

void TScanEngine::FreeResults()
{
    // Undo entries, previews and the lists point to the items: they go first.
    FUndoStack.Clear();
    InvalidatePreviews();
    FResults.Forget();
    // A freed item leaves its group, a search of the group's list: told
    // first that the groups are going, the items of a group of 100,000 are
    // freed in milliseconds, not seconds.
    for (const auto& group : FGroupList)
        for (TFileInfo* item : group->Files())
            item->SetGroup(nullptr);
    FGroupList.clear();
    // Freed in one loop: on all workers the frees queue on the allocator's
    // lock of the arena the items came from, and a million took twice as long.
    for (auto& file : FFiles)
        file.reset();
    FFiles.clear();
    FProgress.ResetResultTotals();
}
