// The resolve actions on the selection and their undo. Each runs on a worker
// thread of its own while the main thread waits with its event loop going;
// the scanner does the work on each item, the engine keeps the books: the
// item flags, the undo stack and the progress.

#include "uScanEngine.h"

#include "Common.Guard.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uAppMessaging.h"
#include "uAppSettings.h"
#include "uPlatformUtils.h"
#include "uRenameRule.h"
#include "uScanEngine.Internal.h"

#include <algorithm>
#include <stdexcept>

using namespace ScanEngineInternal;

namespace
{
// Progress is shown at most this often while a batch runs.
constexpr std::chrono::milliseconds ReportInterval{1000};

// Current × 100 / Total, rounded to the nearest whole number, halves to even.
int RoundedPercent(int ACurrent, int ATotal)
{
    if (ATotal <= 0)
        return 0;
    const long long scaled = static_cast<long long>(ACurrent) * 100;
    long long quotient = scaled / ATotal;
    const long long twice = (scaled % ATotal) * 2;
    if (twice > ATotal || (twice == ATotal && quotient % 2 != 0))
        ++quotient;
    return static_cast<int>(quotient);
}

void SendDisableUi(bool ADisable)
{
    Synchronize([ADisable] { TMessageManager::DefaultManager().Send<TDisableUiMessage>(nullptr, ADisable); });
}

// The actions after which nothing is left at the item's path.
bool TakesItsPath(TResolveAction AAction)
{
    return AAction == raDeletePermanently || AAction == raMoveToTrash || AAction == raMoveToFolder
           || AAction == raRename;
}

const QString& LinkTargetReason()
{
    static const QString reason = QStringLiteral("A symbolic link made by an earlier action leads to it");
    return reason;
}
}

// One running action: its progress and the caller's callback, which is only
// ever invoked on the main thread.
struct TScanEngine::TActionRun
{
    explicit TActionRun(const TProgressCallback& ACallback) : Callback(ACallback) {}

    void Report(bool AFinished)
    {
        if (!Callback)
            return;
        const TProgressInfo info = Info;
        if (AFinished)
            Finished = true;
        Synchronize([this, info, AFinished] { Callback(info, AFinished); });
    }

    // A report while the batch runs: when the rounded percentage moved and the
    // last report is at least ReportInterval old.
    void ReportThrottled()
    {
        const int percent = RoundedPercent(Info.Current, Info.TotalItems);
        const auto now = std::chrono::steady_clock::now();
        if (percent == LastPercent || now - LastReport < ReportInterval)
            return;
        LastPercent = percent;
        LastReport = now;
        Report(false);
    }

    const TProgressCallback& Callback;
    TProgressInfo Info;
    int LastPercent = 0;
    std::chrono::steady_clock::time_point LastReport = std::chrono::steady_clock::now();
    bool Finished = false;
};

// What distinguishes the four resolve actions.
struct TScanEngine::TResolveStep
{
    const char* Failure;        // "Failed to ..." of the calling operation
    TResolveAction Action;      // recorded in the undo entry
    bool CollectFolders;        // the empty-folder pass follows
    // The item's content leaves its place (deleted, moved, replaced by a
    // link): the scanner must first confirm another copy stays.
    bool TakesContentAway;
    // The scanner's operation on one item; true on success.
    std::function<bool(TScanner&, TFileInfo&)> Operation;
    // The log line of a success, read right after the operation.
    std::function<QString(const TFileInfo&)> SuccessLine;
    // When set, each item the operation could not do is named to the user
    // with the scanner's reason, or this one when it gave none.
    const char* UnnamedReason = nullptr;
};

int TScanEngine::CountActionItems() const
{
    int count = 0;
    for (const TFileInfo* item : FResults.FilteredFiles())
        if (item->IsChecked() && item->IsVisible() && !item->IsResolved())
            ++count;
    return count;
}

TProgressInfo TScanEngine::RunAction(const char* AFailure, int ATotalItems, const TProgressCallback& AProgressCallback,
                                     const std::function<void(TActionRun&)>& AWorker)
{
    TActionRun run(AProgressCallback);
    run.Info.TotalItems = ATotalItems;
    bool started = false;
    GuardedVoid(AFailure, [&] {
        if (FActionRunning.exchange(true))
            throw std::logic_error("Another action is running");
        struct TRunningFlag
        {
            std::atomic<bool>& Flag;
            ~TRunningFlag() { Flag.store(false); }
        } running{FActionRunning};
        FStopAction.store(false);
        run.Report(false);

        std::atomic<bool> done{false};
        std::thread worker([&] {
            GuardedVoid(AFailure, [&] {
                SendDisableUi(true);
                AWorker(run);
            });
            // Always: the window comes back and hears the end.
            GuardedVoid(AFailure, [&] {
                SendDisableUi(false);
            });
            run.Info.Current = run.Info.TotalItems;
            GuardedVoid(AFailure, [&] {
                run.Report(true);
            });
            done.store(true);
        });
        started = true;
        struct TJoin
        {
            std::thread& Thread;
            ~TJoin() { Thread.join(); }
        } join{worker};
        WaitWithEvents([&done] { return done.load(); }, 100);
    });
    // A caller waiting for the finished report gets it even when no worker ran.
    if (!started && !run.Finished) {
        run.Info.Failed = run.Info.TotalItems - run.Info.Current;
        run.Info.Current = run.Info.TotalItems;
        GuardedVoid(AFailure, [&run] { run.Report(true); });
    }
    return run.Info;
}

TProgressInfo TScanEngine::RunResolve(const TResolveStep& AStep, const TProgressCallback& AProgressCallback)
{
    if (!FRegistry.HasRegistry())
        return {};
    return RunAction(AStep.Failure, CountActionItems(), AProgressCallback,
                     [this, &AStep](TActionRun& ARun) { ResolveWorker(ARun, AStep); });
}

void TScanEngine::ResolveWorker(TActionRun& ARun, const TResolveStep& AStep)
{
    TScanner* scanner = CurrentScanner();
    const bool record = FRegistry.SupportsUndo();
    TActionInfo entry{AStep.Action, {}};
    std::set<QString> folders;  // exact paths: sorted, each once
    GuardedVoid(AStep.Failure, [&] {
        for (TFileInfo* item : FResults.FilteredFiles()) {
            if (FStopAction.load())
                break;
            if (!item->IsChecked() || !item->IsVisible() || item->IsResolved())
                continue;
            bool done = scanner != nullptr && MayActOn(*scanner, *item, AStep, ARun.Info);
            if (done) {
                static_cast<void>(scanner->TakeActionFailure());  // only this item's
                done = AStep.Operation(*scanner, *item);
                if (!done && AStep.UnnamedReason != nullptr) {
                    QString reason = scanner->TakeActionFailure();
                    if (reason.isEmpty())
                        reason = QString::fromLatin1(AStep.UnnamedReason);
                    ARun.Info.Refused.push_back({item->DisplayName(), reason});
                }
            }
            if (done) {
                LogInfo(AStep.SuccessLine(*item));
                // Unchecked first: a resolved item already reads as unchecked,
                // and its mark would come back with the undo.
                item->SetIsChecked(false);
                item->SetIsResolved(true, FUserOptions->AutoRemoveResolved());
                if (AStep.CollectFolders)
                    folders.insert(item->Path());
                if (record)
                    entry.ItemsProcessed.push_back(item);
            }
            ++ARun.Info.Current;
            if (!done)
                ++ARun.Info.Failed;
            ARun.ReportThrottled();
        }
    });
    // What was done stays undoable, also when the batch stopped or failed
    // half-way: those files did move.
    if (!entry.ItemsProcessed.empty())
        FUndoStack.Push(std::move(entry));
    ARun.Report(false);
    if (AStep.Action == raMoveToTrash)
        RefreshTrash();
    if (AStep.CollectFolders && FUserOptions->RemoveEmptyFolders())
        RemoveEmptyFolders(scanner, folders);
    if (FUserOptions->AutoRemoveResolved())
        Synchronize([this] { FResults.ApplyFilter(); });
}

// Asked right before the item is acted on, so nothing that happened to the
// disk since the scan (another copy deleted or rewritten) can make this the
// loss of the last copy. The slow preparation (a full read) comes first: the
// kept copy is checked after it, and the scanner acts right after the check.
bool TScanEngine::MayActOn(TScanner& AScanner, TFileInfo& AItem, const TResolveStep& AStep, TProgressInfo& AInfo)
{
    QString reason;
    QString detail;
    // A link an earlier action put in another member's place leads here: the
    // item stays, so the link keeps leading to its content.
    if (TakesItsPath(AStep.Action)) {
        const QString link = AScanner.OwnLinkTo(AItem);
        if (!link.isEmpty()) {
            reason = LinkTargetReason();
            detail = QStringLiteral(": ") + link;
        }
    }
    if (reason.isEmpty()) {
        if (!AStep.TakesContentAway)
            return true;
        if (AScanner.PrepareToTakeAway(AItem, AStep.Action, reason) && AScanner.CheckKeptCopy(AItem, reason))
            return true;
    }
    AppLog().WriteLog(QStringLiteral("Left as it is: ") + AItem.FullName() + QLatin1Char('\n') + reason + detail,
                      TLogLevel::Warnings);
    AInfo.Refused.push_back({AItem.DisplayName(), reason});
    return false;
}

// Deepest first (in the sorted list a folder's subfolders follow it), each
// folder and then its parents while they are empty. Where the walk upwards
// stops is the scanner's to say: its folders have no parent at a scanned root.
void TScanEngine::RemoveEmptyFolders(TScanner* AScanner, const std::set<QString>& AFolders)
{
    if (AScanner == nullptr)
        return;
    GuardedVoid("Failed to remove empty folders", [&] {
        for (auto it = AFolders.crbegin(); it != AFolders.crend(); ++it) {
            std::unique_ptr<TFolder> folder = AScanner->GetFolderByName(*it);
            while (folder) {
                if (folder->Exists() && folder->IsEmpty() && folder->Delete())
                    LogInfo(QStringLiteral("Removed empty folder: ") + folder->Name());
                folder = folder->Parent();
            }
        }
    });
}

TProgressInfo TScanEngine::DeleteSelected(bool APermanently, const TProgressCallback& AProgressCallback)
{
    LogInfo(APermanently ? QStringLiteral("Delete selected") : QStringLiteral("Move selected to the Trash"));
    const TResolveStep step{
        "Failed to delete selected", APermanently ? raDeletePermanently : raMoveToTrash, true, true,
        [APermanently](TScanner& AScanner, TFileInfo& AItem) { return AScanner.DeleteFile(AItem, APermanently); },
        [APermanently](const TFileInfo& AItem) {
            return (APermanently ? QStringLiteral("File deleted: ") : QStringLiteral("File moved to trash: "))
                   + AItem.FullName();
        }};
    return RunResolve(step, AProgressCallback);
}

TProgressInfo TScanEngine::MoveSelected(const TFolder* ADestFolder, bool AKeepFolderStructure,
                                        const TProgressCallback& AProgressCallback)
{
    if (ADestFolder == nullptr) {
        LogFailure(QStringLiteral("Failed to move selected"), std::invalid_argument("No destination folder"));
        return RunAction("Failed to move selected", 0, AProgressCallback, [](TActionRun&) {});
    }
    LogInfo(QStringLiteral("Move selected to ") + ADestFolder->DisplayName());
    const QString destName = ADestFolder->Name();
    const TResolveStep step{
        "Failed to move selected", raMoveToFolder, true, true,
        [ADestFolder, AKeepFolderStructure](TScanner& AScanner, TFileInfo& AItem) {
            return AScanner.MoveFile(AItem, ADestFolder, AKeepFolderStructure);
        },
        [destName](const TFileInfo& AItem) {
            return QStringLiteral("File %1 moved to %2").arg(AItem.FullName(), destName);
        }};
    return RunResolve(step, AProgressCallback);
}

TProgressInfo TScanEngine::RenameSelected(const QString& AAddText, bool ANameAsOriginal, bool AUseSuffix,
                                          const TProgressCallback& AProgressCallback)
{
    LogInfo(QStringLiteral("Rename selected"));
    auto newName = std::make_shared<QString>();  // the name of the item just handled
    const TResolveStep step{
        "Failed to rename selected", raRename, false, false,
        [=](TScanner& AScanner, TFileInfo& AItem) {
            TGroup* group = AItem.Group();
            const TFileInfo* original = ANameAsOriginal && group ? group->GetOriginal(&AItem) : nullptr;
            *newName = RenamedFileName(AItem, original, AAddText, ANameAsOriginal, AUseSuffix);
            if (newName->isEmpty()) {
                // Every other copy is selected or missing: no name to take.
                AppLog().WriteLog(QStringLiteral("Failed to rename file ") + AItem.FullName()
                                      + QStringLiteral(": no original to take the name from"),
                                  TLogLevel::Errors);
                return false;
            }
            // Where the file went is what the rename records, nothing older:
            // the name it got may carry a number ("file_dup (1).txt").
            const QString before = AItem.DestLocation();
            AItem.SetDestLocation(QString());
            if (!AScanner.Rename(AItem, *newName)) {
                AItem.SetDestLocation(before);
                return false;
            }
            const QString given = AItem.DestLocation();
            if (!given.isEmpty())
                *newName = given.mid(given.lastIndexOf(QLatin1Char('/')) + 1);
            return true;
        },
        [newName](const TFileInfo& AItem) {
            return QStringLiteral("File %1 renamed to %2").arg(AItem.FullName(), *newName);
        },
        "It could not be renamed (the log has the details)"};
    return RunResolve(step, AProgressCallback);
}

TProgressInfo TScanEngine::ReplaceSelected(const TProgressCallback& AProgressCallback, TFSLinkType ALinkType)
{
    LogInfo(ALinkType == ltHardLink ? QStringLiteral("Replace selected with hard link")
                                    : QStringLiteral("Replace selected with symbolic link"));
    const TResolveStep step{
        "Failed to replace selected", ALinkType == ltHardLink ? raReplaceWithHardLink : raReplaceWithSymLink, false, true,
        [ALinkType](TScanner& AScanner, TFileInfo& AItem) { return AScanner.LinkToOriginal(AItem, ALinkType); },
        [](const TFileInfo& AItem) { return QStringLiteral("File replaced with link: ") + AItem.FullName(); }};
    return RunResolve(step, AProgressCallback);
}

bool TScanEngine::SelectionHasItemsWithoutIdenticalCopy()
{
    const std::function<bool()> check = SelectionWithoutIdenticalCopyCheck();
    return Guarded("Failed to check the selection for identical copies", true, [&] { return check(); });
}

int TScanEngine::CountSelectedLinkTargets()
{
    TScanner* scanner = CurrentScanner();
    return Guarded("Failed to check the selection for links to it", 0, [&] {
        int count = 0;
        if (scanner)
            for (const TFileInfo* item : FResults.FilteredFiles())
                if (item->IsChecked() && item->IsVisible() && !item->IsResolved() && !scanner->OwnLinkTo(*item).isEmpty())
                    ++count;
        return count;
    });
}

std::function<bool()> TScanEngine::SelectionWithoutIdenticalCopyCheck()
{
    // Enough to compare a few hundred ordinary same-size twins side by side
    // (the exact duplicates of a similarity mode) before the confirmation
    // shows, without holding the window for long.
    constexpr std::int64_t ReadBudget = std::int64_t{128} << 20;
    TScanner* scanner = CurrentScanner();
    if (!scanner)
        return [] { return false; };
    std::vector<TIdenticalCopyProof> proofs;
    const bool taken = Guarded("Failed to check the selection for identical copies", false, [&] {
        for (const TFileInfo* item : FResults.FilteredFiles())
            if (item->IsChecked() && item->IsVisible() && !item->IsResolved())
                proofs.push_back(scanner->IdenticalCopyProof(*item));
        return true;
    });
    if (!taken)
        return [] { return true; };
    return [proofs = std::move(proofs)] {
        std::int64_t budget = ReadBudget;
        for (const TIdenticalCopyProof& proof : proofs)
            if (!proof || !proof(budget))
                return true;
        return false;
    };
}

// ---- Undo --------------------------------------------------------------------

TProgressInfo TScanEngine::UndoLastAction(const TProgressCallback& AProgressCallback)
{
    if (!FRegistry.HasRegistry() || FUndoStack.IsEmpty() || FActionRunning.load())
        return {};
    const TActionInfo entry = FUndoStack.Pop();
    return RunAction("Failed to undo last action", static_cast<int>(entry.ItemsProcessed.size()), AProgressCallback,
                     [this, &entry](TActionRun& ARun) { UndoWorker(ARun, entry); });
}

bool TScanEngine::UndoItem(TScanner* AScanner, TResolveAction AAction, TFileInfo& AItem, std::set<QString>& AFolders)
{
    switch (AAction) {
    case raRemoveResolved:
    case raClearResults:
    case raRemoveByFileType:
    case raRemoveByFolder:
        AItem.SetIsRemoved(false);
        return true;
    default:
        break;
    }
    if (AScanner == nullptr)
        return false;
    static_cast<void>(AScanner->TakeActionFailure());  // only this item's counts
    bool done = false;
    switch (AAction) {
    case raDeletePermanently:
    case raMoveToTrash:
        LogInfo(QStringLiteral("UNDO delete: ") + AItem.FullName());
        done = AScanner->UnDeleteFile(AItem, AAction == raDeletePermanently);
        break;
    case raMoveToFolder:
        LogInfo(QStringLiteral("UNDO move: ") + AItem.FullName());
        done = AScanner->PutBack(AItem);
        if (done && !AItem.DestLocation().isEmpty())
            AFolders.insert(AItem.DestDir());
        break;
    case raReplaceWithSymLink:
        LogInfo(QStringLiteral("UNDO replace with symlink: ") + AItem.FullName());
        done = AScanner->Unlink(AItem, ltSymLink);
        break;
    case raReplaceWithHardLink:
        LogInfo(QStringLiteral("UNDO replace with hard link: ") + AItem.FullName());
        done = AScanner->Unlink(AItem, ltHardLink);
        break;
    case raRename:
        LogInfo(QStringLiteral("UNDO rename: ") + AItem.FullName());
        done = AScanner->RestoreName(AItem);
        break;
    default:
        break;
    }
    if (done)
        AItem.SetIsResolved(false);
    return done;
}

void TScanEngine::UndoWorker(TActionRun& ARun, const TActionInfo& AEntry)
{
    TScanner* scanner = CurrentScanner();
    const TResolveAction action = AEntry.ResolveAction;
    const std::vector<TFileInfo*>& items = AEntry.ItemsProcessed;
    std::set<QString> folders;
    std::vector<TFileInfo*> notUndone;  // failed, or not reached: still done
    std::size_t next = 0;  // the first item not yet undone
    GuardedVoid("Failed to undo last action", [&] {
        for (; next < items.size(); ++next) {
            if (FStopAction.load())
                break;
            ++ARun.Info.Current;
            if (!UndoItem(scanner, action, *items[next], folders)) {
                ++ARun.Info.Failed;
                notUndone.push_back(items[next]);
                // Named with why, as a failed action names what it left.
                QString reason = scanner ? scanner->TakeActionFailure() : QString();
                if (reason.isEmpty())
                    reason = QStringLiteral("It could not be put back (the log has the details)");
                ARun.Info.Refused.push_back({items[next]->DisplayName(), reason});
            }
            ARun.ReportThrottled();
        }
    });
    // What the undo could not put back (its place taken, no copy to rebuild
    // it from) or did not reach stays undoable, so it can be tried again.
    notUndone.insert(notUndone.end(), items.begin() + static_cast<std::ptrdiff_t>(std::min(next, items.size())),
                     items.end());
    if (!notUndone.empty())
        FUndoStack.Push(TActionInfo{action, std::move(notUndone)});
    ARun.Report(false);
    if (FUserOptions->RemoveEmptyFolders())
        RemoveEmptyFolders(scanner, folders);
    if (action == raMoveToTrash)
        RefreshTrash();
    const bool removal = action == raRemoveResolved || action == raClearResults || action == raRemoveByFileType
                         || action == raRemoveByFolder;
    if (FUserOptions->AutoRemoveResolved() || removal)
        Synchronize([this] { FResults.ApplyFilter(); });
    TResultList::SendResultSetChanged();
}
