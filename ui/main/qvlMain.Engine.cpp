/*
 * Connects the main window to the scan engine: most calls go straight on to the engine, its
 * scanner registry or its result list. Folder names are turned into the scanner's folder objects,
 * optimised, and handed back as plain names. The result list is copied into a snapshot of rows,
 * which RefreshRowStates can later bring up to date without a full copy while the list still holds
 * the same items. Both ways of filling rows first collect the shared facts in RowFacts and then
 * let workers fill one row each.
 */
#include "qvlMain.Engine.h"

#include "Common.AppLog.h"
#include "uAppSettings.h"
#include "uParallel.h"
#include "uScanEngine.h"


namespace {

class TScanEngineLink final : public IMainFormEngine
{
public:
    explicit TScanEngineLink(TScanEngine& AEngine) : FEngine(AEngine) {}

    bool IsAvailableScanMode(TComparisonMode AMode) const override { return FEngine.Registry().IsAvailableScanMode(AMode); }
    void SetScanMode(TComparisonMode AMode) override { FEngine.SetScanMode(AMode); }
    TScannerFeatures SupportedFeatures() const override { return FEngine.Registry().SupportedFeatures(); }
    bool IsScanRunning() const override { return FEngine.IsScanRunning(); }
    bool NoDuplicatesFound() const override { return FEngine.Results().Files().empty() || FEngine.Progress().DuplicateCount() == 0; }
    void ClearResults() override { FEngine.ClearResults(); }
    void ClearPreview(QImage* APreviewImage) override { FEngine.ClearPreview(APreviewImage); }
    void UpdateFilter(bool Sort) override { FEngine.Results().UpdateFilter(Sort); }
    void UpdateScanSettings(const TScanConfig& AConfig) override { FEngine.UpdateScanSettings(AConfig); }
    TScanEngine* Engine() override { return &FEngine; }

    void InitializeScan(const TScanConfig& AConfig) override { FEngine.InitializeScan(AConfig); }
    // Pressing Start: the settings make the scan's request now.
    void StartScan(bool AExternal) override { FEngine.StartScan(AppSettings(), AExternal); }
    void SetFilesToScan(TPathList AFiles) override { FEngine.SetFilesToScan(std::move(AFiles)); }
    void StopScan() override { FEngine.StopScan(); }
    QString LastScanError() const override { return FEngine.LastScanError(); }
    TScannerProgressInfo ProgressInfo() override { return FEngine.ProgressInfo(); }
    void SortResults(TSupportedAttribute AAttr, TSortOrder AOrder) override { FEngine.Results().SortResults(AAttr, AOrder); }
    TSupportedAttribute SortAttribute() const override { return FEngine.Results().SortAttribute(); }
    TSortOrder SortOrder() const override { return FEngine.Results().SortOrder(); }
    QUuid DataGuid() const override { return FEngine.Results().DataGuid(); }
    TResultSnapshot ResultSnapshot() override;
    bool RefreshRowStates(TResultSnapshot& ASnapshot) override;

    // Passes false for AExistingOnly, so folders that no longer exist stay in the answer.
    QStringList OptimizeFolders(const QStringList& Names) override
    {
        QStringList names;
        for (const TFolderListEntry& entry : FolderEntries(Names, false))
            names << entry.DisplayName;
        return names;
    }

    TFolderListEntries FolderEntries(const QStringList& Names, bool AExistingOnly) override
    {
        // Whether a folder still exists is asked only of a scanner that works on the local file
        // system; for others AExistingOnly has no effect.
        const bool local = FEngine.Registry().SupportedFeatures().Contains(sfLocalFS);
        TFolders folders;
        for (const QString& name : Names) {
            std::unique_ptr<TFolder> folder = FEngine.Registry().GetFolderByName(name);
            // The registry answers null for a name the scanner does not know, and such a name is
            // skipped.
            if (!folder)
                continue;
            if (AExistingOnly && local && !folder->Exists()) {
                // Never dropped without a word: the user listed it.
                AppLog().WriteLog(QStringLiteral("Folder removed from the list (no longer exists): ")
                                      + folder->DisplayName(),
                                  TLogLevel::Warnings);
                continue;
            }
            folders.push_back(std::move(folder));
        }
        return Optimized(folders);
    }

    // The listed folders go into the picker's list, and what that list holds afterwards is
    // optimised and returned. Existence is not checked here, so a listed folder that is gone is
    // not dropped for that reason.
    TFolderListEntries SelectFolders(const QStringList& Names) override
    {
        TFolders folders;
        for (const QString& name : Names)
            if (std::unique_ptr<TFolder> folder = FEngine.Registry().GetFolderByName(name))
                folders.push_back(std::move(folder));
        FEngine.Registry().SelectFolders(folders);
        return Optimized(folders);
    }

    bool CheckValidDragDropData(const QMimeData* AData) override { return FEngine.Registry().CheckValidDragDropData(AData); }
    TSettingsInfo GetSettingsInfo() override { return FEngine.Registry().GetSettingsInfo(); }
    QStringList ScanData() const override { return FEngine.ScanSettings().ScanData; }
    void ResetResults() override { FEngine.ResetResults(); }

private:
    // What every row of a snapshot is made with.
    struct TRowFacts
    {
        TScanner* Scanner = nullptr;
        // True only when Scanner is not null, so a row that has tested Links may use Scanner
        // without a check of its own.
        bool Links = false;
        bool ColourUnsafe = false;
        // The scanner's attributes from atAlbum to atTimeReceived, in its own order. The range
        // test depends on the order of the enum's values.
        std::vector<TSupportedAttribute> Extra;
    };
    TRowFacts RowFacts() const;
    static void TakeStates(TResultRow& ARow, const TFileInfo& AItem, const TRowFacts& AFacts);

    // The folders, optimised, as names only: no folder object outlives the call.
    TFolderListEntries Optimized(TFolders& AFolders)
    {
        // Changes the caller's list in place, so the entries must be read after it.
        FEngine.OptimizeFolders(AFolders);
        TFolderListEntries entries;
        for (const std::unique_ptr<TFolder>& folder : AFolders)
            if (folder)
                entries.push_back({folder->Name(), folder->DisplayName()});
        return entries;
    }

    TScanEngine& FEngine;
};

// Runs before the rows are filled, so that settings, features and attributes are looked up once
// and not again for each row. The workers then only read the result.
TScanEngineLink::TRowFacts TScanEngineLink::RowFacts() const
{
    TRowFacts facts;
    TScanner* scanner = FEngine.CurrentScanner();
    facts.Scanner = scanner;
    facts.Links = scanner != nullptr && FEngine.Registry().SupportedFeatures().Contains(sfLocalFS);
    // Colouring follows the user's setting, but is off in the empty folders mode whatever the
    // setting says.
    facts.ColourUnsafe = AppSettings().ColorUnsafeSelection() && FEngine.CurrentScanMode() != cmEmptyFolders;
    // Only the further attributes the scanner has; the file columns are copied anyway.
    for (const TSupportedAttribute attr : FEngine.Registry().SupportedAttributes())
        if (attr >= atAlbum && attr <= atTimeReceived)
            facts.Extra.push_back(attr);
    if (facts.ColourUnsafe) {
        // Each group works out its answer once, by one worker, before any
        // row reads it.
        const TGroupList& groups = FEngine.GroupList();
        const TComparisonMode mode = FEngine.CurrentScanMode();
        Parallel::ForEachItemIn(groups.size(), [&](std::size_t i) {
            // A group's slot may be null and is then passed over.
            if (TGroup* group = groups[i].get())
                group->CheckSafeSelection(false, mode);
        }, 256);
    }
    return facts;
}

// Holds just the states that can change while the list keeps its items, which is why both the full
// copy and the refresh use it. An item without a group counts as not expanded and not unsafe.
void TScanEngineLink::TakeStates(TResultRow& ARow, const TFileInfo& AItem, const TRowFacts& AFacts)
{
    const TGroup* group = AItem.Group();
    ARow.GroupExpanded = group != nullptr && group->Expanded();
    ARow.Checked = AItem.IsChecked();
    ARow.Resolved = AItem.IsResolved();
    // SafeSelection only reads the answer RowFacts had worked out, and ColourUnsafe is tested
    // first because without it no answer was prepared.
    ARow.Unsafe = AFacts.ColourUnsafe && group != nullptr && group->SafeSelection() == ssUnsafe;
}

// The rows are independent and only read their items: they are filled on
// all workers, which a million rows need to come in a moment.
TResultSnapshot TScanEngineLink::ResultSnapshot()
{
    TResultSnapshot snapshot;
    snapshot.DataGuid = FEngine.Results().DataGuid();
    // Must be complete before the workers start, as it also settles each group's safety that the
    // rows read.
    const TRowFacts facts = RowFacts();
    const std::vector<TFileInfo*>& files = FEngine.Results().Files();
    // Sized beforehand, so each worker writes to its own element and the vector never grows while
    // they run; no lock is needed.
    snapshot.Rows.resize(files.size());
    Parallel::ForEachItemIn(files.size(), [&](std::size_t i) {
        TFileInfo* item = files[i];
        TResultRow& row = snapshot.Rows[i];
        row.Item = item;
        row.GroupNo = item->GroupNo();
        TakeStates(row, *item, facts);
        row.Master = item->GetAttributeValue(atMaster).toBool();
        // Links is tested first, which keeps a null Scanner from being used and saves the question
        // for scanners without local files.
        row.SymLink = facts.Links && facts.Scanner->IsSymbolicLink(*item);
        row.HardLink = facts.Links && facts.Scanner->IsHardLink(*item);
        row.Name = item->Name();
        row.DisplayPath = item->DisplayPath();
        row.Size = item->Size();
        row.Modified = item->Modified();
        for (const TSupportedAttribute attr : facts.Extra)
            row.Values.emplace_back(attr, item->GetAttributeValue(attr));
    });
    return snapshot;
}

// Answers false without having touched the snapshot, so the caller can still show it until it has
// a new one. Names, sizes, link marks and attribute values are not copied again.
bool TScanEngineLink::RefreshRowStates(TResultSnapshot& ASnapshot)
{
    const std::vector<TFileInfo*>& files = FEngine.Results().Files();
    // The sizes have to agree before the loop below, which uses one index for both lists: with 3
    // files and 2 rows, the third step would read past the rows.
    if (ASnapshot.DataGuid != FEngine.Results().DataGuid() || files.size() != ASnapshot.Rows.size())
        return false;
    // The same items in the same order: only their pointers are read.
    for (std::size_t i = 0; i < files.size(); ++i)
        if (ASnapshot.Rows[i].Item != files[i])
            return false;
    // Worked out only once the rows are known to match, so a refused refresh costs no safety check
    // of the groups.
    const TRowFacts facts = RowFacts();
    Parallel::ForEachItemIn(files.size(), [&](std::size_t i) { TakeStates(ASnapshot.Rows[i], *files[i], facts); });
    return true;
}

} // namespace

// For an engine whose folder names are also what it displays, so the one text fills both fields.
// An engine that builds OptimizeFolders on FolderEntries, as TScanEngineLink does, must override
// this too, or the two would call each other without end.
TFolderListEntries IMainFormEngine::FolderEntries(const QStringList& Names, bool /*AExistingOnly*/)
{
    TFolderListEntries entries;
    for (const QString& name : OptimizeFolders(Names))
        entries.push_back({name, name});
    return entries;
}

// Starts from an empty list. If several folders come back, only the first after optimising is
// used; if none does, the answer is an empty string.
QString IMainFormEngine::PickFolder()
{
    const TFolderListEntries chosen = SelectFolders({});
    return chosen.empty() ? QString() : chosen.front().DisplayName;
}

std::unique_ptr<IMainFormEngine> CreateMainFormEngine()
{
    return CreateMainFormEngine(ScanEngine());
}

// The returned object keeps only a reference, so AEngine must live longer than it.
std::unique_ptr<IMainFormEngine> CreateMainFormEngine(TScanEngine& AEngine)
{
    return std::make_unique<TScanEngineLink>(AEngine);
}
