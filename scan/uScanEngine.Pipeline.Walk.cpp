// The scanning phase: the walk over the folders to scan, depth first, and
// the skip rules over every item found.

#include "uScanEngine.Pipeline.h"

#include "uAppData.h"
#include "uParallel.h"
#include "uScanEngine.Intake.h"
#include "uScanEngine.Internal.h"

#include <algorithm>
#include <iterator>
#include <mutex>
#include <utility>

using namespace ScanEngineInternal;

// One folder of a parallel walk. Its task lists the subfolders, starts a task
// for each, then lists its own items into Items while they run; the items of
// the whole tree are put in order (subfolders first, in listing order) once
// every task has ended.
struct TScanPipeline::TWalkNode
{
    TWalkNode(TFolder& AFolder, bool ATopLevel) : Folder(AFolder), TopLevel(ATopLevel) {}
    explicit TWalkNode(std::unique_ptr<TFolder> AFolder) : Owned(std::move(AFolder)), Folder(*Owned) {}

    std::unique_ptr<TFolder> Owned;
    TFolder& Folder;
    const bool TopLevel = false;
    // Reached in a roundabout way: walked after every direct folder of the round.
    bool Indirect = false;
    std::vector<std::unique_ptr<TWalkNode>> Subfolders;
    TFileList Items;
};

void TScanPipeline::AddExternalFiles()
{
    TScanImportData data;
    const QDateTime since = E.UserOptions().IgnoreExternal();
    GuardedVoid("Failed to get detected duplicates",
                [&data, &since] { AppDataModule().GetDetectedDuplicates(data, since); });
    // Without any reported file the scan takes every file, like a normal one.
    if (data.Files.isEmpty())
        return;
    LogInfo(QStringLiteral("External scan: a total of %1 files added").arg(data.Files.size()));
    E.SetFilesToScan(std::move(data.Files));
}

void TScanPipeline::ScanFolders(const QStringList& APaths)
{
    for (const QString& path : APaths) {
        if (Stopping() || FSourceFailed.load())
            return;
        const std::unique_ptr<TFolder> folder = Guarded<std::unique_ptr<TFolder>>(
            "Failed to scan folder", nullptr, [&] { return FScanner.GetFolderByName(path); });
        if (!folder)
            continue;
        E.Progress().SetCurrentPath(folder->DisplayName());
        // Roots one after the other: of two overlapping roots the first
        // listed keeps the shared folders, as in the sequential walk.
        if (FScanner.CanWalkInParallel())
            WalkInParallel(*folder);
        else
            ScanFolder(*folder, true);
    }
}

void TScanPipeline::WalkInParallel(TFolder& ARoot)
{
    // AddFile prepares the masks on first use; the tasks would race there.
    E.PrepareMasksNow();
    TWalkNode root(ARoot, true);
    WalkRound(root);
    WalkIndirectFolders(root);
    // Appended even after a stop: whatever was found stays in walk order.
    std::lock_guard lock(E.ItemListLock());
    const std::size_t first = E.AllFiles().size();
    E.AllFiles().reserve(first + static_cast<std::size_t>(CountItems(root)));
    AppendItems(root);
    // Each item was made on the worker that listed its folder; touching
    // them all from this thread alone costs a cache miss each.
    constexpr std::size_t kChunk = 4096;
    const std::size_t count = E.AllFiles().size() - first;
    Parallel::ForEachIndex((count + kChunk - 1) / kChunk, [&](std::size_t AChunk) {
        const std::size_t end = std::min(first + (AChunk + 1) * kChunk, E.AllFiles().size());
        for (std::size_t i = first + AChunk * kChunk; i < end; ++i)
            E.AllFiles()[i]->SetIndexInList(static_cast<int>(i));
    });
}

std::int64_t TScanPipeline::CountItems(const TWalkNode& ANode)
{
    auto count = static_cast<std::int64_t>(ANode.Items.size());
    for (const auto& node : ANode.Subfolders)
        count += CountItems(*node);
    return count;
}

void TScanPipeline::WalkRound(TWalkNode& ANode)
{
    Parallel::TTaskGroup tasks;
    TSpawn spawn = [&](TWalkNode& AChild) { tasks.Run([&spawn, &AChild, this] { VisitFolder(AChild, spawn); }); };
    spawn(ANode);
    tasks.Wait();
}

void TScanPipeline::VisitFolder(TWalkNode& ANode, const TSpawn& ASpawn)
{
    if (!Walking())
        return;
    try {
        TFolder& folder = ANode.Folder;
        const QString name = folder.DisplayName();
        // The folder's items gather in its node, apart from every other
        // folder's, and are put in walk order once the walk has ended.
        TWalkIntake intake(E, &ANode.Items, ANode.TopLevel ? &name : nullptr);
        LogInfo(QStringLiteral("Scan folder: ") + name);
        E.Progress().SetCurrentPath(name);
        if (!CheckFolder(folder, ANode.TopLevel, intake))
            return;
        if (FRequest.Search.ScanSubdirectories) {
            TFolders subfolders = FScanner.GetFolders(folder, intake);
            ANode.Subfolders.reserve(subfolders.size());
            for (auto& subfolder : subfolders) {
                if (!subfolder)
                    continue;
                auto node = std::make_unique<TWalkNode>(std::move(subfolder));
                node->Indirect = FScanner.IsIndirectFolder(node->Folder);
                ANode.Subfolders.push_back(std::move(node));
            }
            for (const auto& node : ANode.Subfolders)
                if (!node->Indirect && Walking())
                    ASpawn(*node);
        }
        if (Walking() && (!ANode.TopLevel || !FRequest.Search.ExcludeContainer))
            FScanner.ScanFolder(folder, ANode.TopLevel, intake);
        // Whatever the visit's intake took into the node, counted at once.
        E.Progress().AddTotalCount(static_cast<std::int64_t>(ANode.Items.size()));
    } catch (const EScanSourceError& e) {
        NoteSourceFailure(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("Failed to scan folder"), e);
    } catch (...) {
        LogFailure(QStringLiteral("Failed to scan folder"));
    }
}

// The folders reached through a link (or a mount inside the tree) may lead to
// folders the direct walk has entered meanwhile: walked afterwards, one at a
// time in walk order, each of them wins or loses the same way on every run.
void TScanPipeline::WalkIndirectFolders(TWalkNode& ANode)
{
    for (const auto& node : ANode.Subfolders) {
        if (!Walking())
            return;
        if (node->Indirect) {
            node->Indirect = false;
            WalkRound(*node);
        }
        WalkIndirectFolders(*node);
    }
}

void TScanPipeline::AppendItems(TWalkNode& ANode)
{
    for (const auto& node : ANode.Subfolders)
        AppendItems(*node);
    std::move(ANode.Items.begin(), ANode.Items.end(), std::back_inserter(E.AllFiles()));
    ANode.Items = TFileList();
    ANode.Subfolders.clear();
}

void TScanPipeline::ScanFolder(TFolder& AFolder, bool ATopLevel)
{
    if (!Walking())
        return;
    try {
        const QString name = AFolder.DisplayName();
        // Its items go straight into the list: the walk is in order already.
        TWalkIntake intake(E, nullptr, ATopLevel ? &name : nullptr);
        LogInfo(QStringLiteral("Scan folder: ") + name);
        E.Progress().SetCurrentPath(name);
        if (!CheckFolder(AFolder, ATopLevel, intake))
            return;
        if (FRequest.Search.ScanSubdirectories) {
            // Subfolders before the folder's own items.
            const TFolders subfolders = FScanner.GetFolders(AFolder, intake);
            for (const auto& subfolder : subfolders) {
                if (!Walking())
                    break;
                if (subfolder)
                    ScanFolder(*subfolder, false);
            }
        }
        if (Walking() && (!ATopLevel || !FRequest.Search.ExcludeContainer))
            FScanner.ScanFolder(AFolder, ATopLevel, intake);
    } catch (const EScanSourceError& e) {
        NoteSourceFailure(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("Failed to scan folder"), e);
    } catch (...) {
        LogFailure(QStringLiteral("Failed to scan folder"));
    }
}

bool TScanPipeline::CheckFolder(TFolder& AFolder, bool ATopLevel, IWalkIntake& AIntake)
{
    if (!E.Registry().HasRegistry()) {
        AIntake.LeaveOut(QStringLiteral("Folder skipped (unknown scan mode): "), AFolder.DisplayName(), TLogLevel::Errors);
        return false;
    }
    try {
        const bool included = FScanner.CheckFolder(AFolder, FRequest.Config, E.Progress().HiddenObjectsMark(), AIntake);
        if (included)
            LogInfo(QStringLiteral("Folder included into scan: ") + AFolder.DisplayName());
        else if (ATopLevel)
            // Named with the reason the scanner gave, when it gave one here.
            E.LeftOutTally().NameFolderWithReason(AFolder.DisplayName(), QStringLiteral("see the log"));
        return included;
    } catch (const EScanSourceError& e) {
        NoteSourceFailure(QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        LogFailure(QStringLiteral("Failed to check folder"), e);
    } catch (...) {
        LogFailure(QStringLiteral("Failed to check folder"));
    }
    return false;
}

void TScanPipeline::NoteSourceFailure(const QString& AText)
{
    std::lock_guard guard(FSourceFailureLock);
    if (!FSourceFailed.exchange(true))
        FSourceFailure = AText;
}

bool TScanPipeline::Walking() const
{
    return E.Status() == ssScanFolders && !FSourceFailed.load();
}

void TScanPipeline::CheckFiles()
{
    const auto count = static_cast<std::int64_t>(E.AllFiles().size());
    E.Progress().StartProcessing(count, 0);
    // Runs of positions: the counters move once a run.
    constexpr std::size_t Run = 64;
    const std::size_t runs = (E.AllFiles().size() + Run - 1) / Run;
    ForEachPosition(runs, [this, count](std::size_t ARun) {
        const std::size_t end = std::min(E.AllFiles().size(), (ARun + 1) * Run);
        for (std::size_t position = ARun * Run; position < end; ++position) {
            if (position + PrefetchAhead < end)
                PrefetchItem(E.AllFiles()[position + PrefetchAhead].get());
            TFileInfo& item = *E.AllFiles()[position];
            const bool keep = E.CheckFile(item);  // never throws
            item.SetIsRemoved(!keep);
            // A refused item was counted by the rule that refused it.
            if (keep && FIsEmptyFoldersScan)
                E.Progress().AddDuplicateCount(1);  // each accepted empty folder counts at once
            if (IsRefreshTick())
                E.Progress().SetCurrentPath(item.Name());
        }
        const std::int64_t done = E.Progress().AddProcessedCount(static_cast<std::int64_t>(end - ARun * Run));
        E.Progress().SetPercentComplete(static_cast<float>(static_cast<double>(done) * 100.0 / static_cast<double>(count)));
    });
}
