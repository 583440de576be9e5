// Taking items out of the results without touching them; each removal is one
// undo entry.

#include "uScanEngine.h"

#include "uScanEngine.Internal.h"

using namespace ScanEngineInternal;

namespace
{
QString WithTrailingSlash(QString APath)
{
    if (!APath.endsWith(QLatin1Char('/')))
        APath += QLatin1Char('/');
    return APath;
}

void RemoveRecorded(TFileInfo* AItem, bool ARecord, TActionInfo& AEntry)
{
    AItem->SetIsRemoved(true);
    if (ARecord)
        AEntry.ItemsProcessed.push_back(AItem);
}
}

void TScanEngine::FinishRemoval(TActionInfo& AEntry)
{
    if (!AEntry.ItemsProcessed.empty())
        FUndoStack.Push(std::move(AEntry));
    // The list is built again from the scan's order: sorted again, it keeps
    // the order its header shows.
    FResults.UpdateFilter(true);
}

void TScanEngine::RemoveResolved()
{
    GuardedVoid("Failed to remove resolved from results", [this] {
        TActionInfo entry{raRemoveResolved, {}};
        const bool record = FRegistry.SupportsUndo();
        for (TFileInfo* item : FResults.FilteredFiles()) {
            if (!item->IsResolved() || item->IsRemoved())
                continue;
            RemoveRecorded(item, record, entry);
            // A group with at most one unresolved copy holds nothing left to act on.
            TGroup* group = item->Group();
            if (group == nullptr || group->UnResolvedCount() > 1)
                continue;
            for (TFileInfo* member : group->Files())
                if (!member->IsRemoved())
                    RemoveRecorded(member, record, entry);
        }
        FinishRemoval(entry);
    });
}

void TScanEngine::ClearResults()
{
    GuardedVoid("Failed to clear results", [this] {
        TActionInfo entry{raClearResults, {}};
        const bool record = FRegistry.SupportsUndo();
        for (TFileInfo* item : FResults.FilteredFiles())
            RemoveRecorded(item, record, entry);
        FinishRemoval(entry);
    });
}

void TScanEngine::RemoveFileTypeFromResults(TFileInfo* AFile)
{
    GuardedVoid("Failed to remove files by type from results", [&] {
        const TFileInfo* reference = AFile ? AFile : FResults.CurrentItem();
        if (reference == nullptr)
            return;
        const QString extension = reference->Extension().toUpper();
        TActionInfo entry{raRemoveByFileType, {}};
        const bool record = FRegistry.SupportsUndo();
        for (TFileInfo* item : FResults.FilteredFiles())
            if (item->Extension().toUpper() == extension)
                RemoveRecorded(item, record, entry);
        FinishRemoval(entry);
    });
}

void TScanEngine::RemoveFolderFromResults(const TFolder* AFolder, bool AIncludeSubfolders)
{
    GuardedVoid("Failed to remove files by folder from results", [&] {
        QString reference;
        if (AFolder != nullptr)
            reference = AFolder->Name();
        else if (FResults.CurrentItem() != nullptr)
            reference = FResults.CurrentItem()->DisplayPath();
        if (reference.isEmpty())
            return;
        // Exact paths, compared as "/"-terminated prefixes: "/a/b/" is inside
        // "/a/", but neither inside "/x/a/b/" nor the same as "/A/B/".
        reference = WithTrailingSlash(reference);
        TActionInfo entry{raRemoveByFolder, {}};
        const bool record = FRegistry.SupportsUndo();
        for (TFileInfo* item : FResults.FilteredFiles()) {
            const QString path = WithTrailingSlash(item->DisplayPath());
            if (path == reference || (AIncludeSubfolders && path.startsWith(reference)))
                RemoveRecorded(item, record, entry);
        }
        FinishRemoval(entry);
    });
}
