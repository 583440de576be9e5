#include "uScanEngine.h"

#include "Common.ItemNames.h"
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "qvlSearchFilter.h"
#include "uAppData.h"
#include "uAppSettings.h"
#include "uPreviewGenerator.h"
#include "uScanEngine.Internal.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace ScanEngineInternal;

namespace
{
// The engine whose UpdateFilter the search filter calls: the newest one.
std::mutex GHookLock;
// The living engines, oldest first: the newest owns the search filter's hook,
// and when it goes the one before it takes the hook back.
std::vector<TScanEngine*> GHookOwners;

// The name with its control characters written out, so that its log line
// stays one line.
QString VisibleName(const QString& AName)
{
    QString shown;
    shown.reserve(AName.size());
    for (const QChar c : AName) {
        if (c == QLatin1Char('\t'))
            shown += QStringLiteral("\\t");
        else if (c == QLatin1Char('\n'))
            shown += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            shown += QStringLiteral("\\r");
        else if (c.unicode() < 0x20)
            shown += QStringLiteral("\\x%1").arg(static_cast<uint>(c.unicode()), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
}

QString WithTrailingSlash(QString APath)
{
    if (!APath.endsWith(QLatin1Char('/')))
        APath += QLatin1Char('/');
    return APath;
}
}

// ---- File masks ----

namespace
{
// Matches one "[...]" set at AMask[AOpen] against AChar. Answers false in
// AIsSet when the bracket is never closed (it is then an ordinary character).
bool MatchSet(QStringView AMask, qsizetype AOpen, QChar AChar, qsizetype& AClose, bool& AIsSet)
{
    qsizetype first = AOpen + 1;
    const bool negate = first < AMask.size() && AMask[first] == QLatin1Char('!');
    if (negate)
        ++first;
    AClose = AMask.indexOf(QLatin1Char(']'), first);
    AIsSet = AClose > first;
    if (!AIsSet)
        return false;
    bool inSet = false;
    for (qsizetype k = first; k < AClose; ++k) {
        if (k + 2 < AClose && AMask[k + 1] == QLatin1Char('-')) {
            inSet = inSet || (AChar >= AMask[k] && AChar <= AMask[k + 2]);
            k += 2;
        } else {
            inSet = inSet || AChar == AMask[k];
        }
    }
    return inSet != negate;
}
}

bool MatchesFileMask(QStringView AMask, QStringView AName)
{
    qsizetype m = 0;
    qsizetype n = 0;
    qsizetype starMask = -1;  // the last "*" seen, to fall back to
    qsizetype starName = 0;
    while (n < AName.size()) {
        if (m < AMask.size()) {
            const QChar c = AMask[m];
            if (c == QLatin1Char('*')) {
                starMask = m++;
                starName = n;
                continue;
            }
            if (c == QLatin1Char('?')) {
                ++m;
                ++n;
                continue;
            }
            if (c == QLatin1Char('[')) {
                qsizetype close = 0;
                bool isSet = false;
                const bool matched = MatchSet(AMask, m, AName[n], close, isSet);
                if (isSet && matched) {
                    m = close + 1;
                    ++n;
                    continue;
                }
                if (!isSet && AName[n] == c) {
                    ++m;
                    ++n;
                    continue;
                }
            } else if (c == AName[n]) {
                ++m;
                ++n;
                continue;
            }
        }
        // Let the last "*" swallow one more character and try again.
        if (starMask < 0)
            return false;
        m = starMask + 1;
        n = ++starName;
    }
    while (m < AMask.size() && AMask[m] == QLatin1Char('*'))
        ++m;
    return m == AMask.size();
}

// ---- Construction ----

TScanEngine::TScanEngine(std::chrono::milliseconds APhasePause, TETAPredictor::TMillisecondClock AClock)
    : FPhasePauseMs(APhasePause.count()), FProgress(this, std::move(AClock))
{
    std::lock_guard lock(GHookLock);
    GHookOwners.push_back(this);
    SetSearchFilterUpdateHook([this] { FResults.UpdateFilter(true); });
}

TScanEngine::~TScanEngine()
{
    {
        std::lock_guard lock(GHookLock);
        const bool owner = !GHookOwners.empty() && GHookOwners.back() == this;
        std::erase(GHookOwners, this);
        if (owner) {
            if (GHookOwners.empty())
                SetSearchFilterUpdateHook({});
            else
                SetSearchFilterUpdateHook([engine = GHookOwners.back()] { engine->Results().UpdateFilter(true); });
        }
    }
    if (FScanThread.joinable()) {
        // Stop the scan and keep the event loop going, since the scan thread
        // may be waiting for the main thread.
        FProgress.ForceStopping();
        WaitWithEvents([this] { return FScanThreadBodyDone.load(); });
        FScanThread.join();
    }
    *FAlive = false;
    FPreviewGenerator.reset();
}

TScanEngine& ScanEngine()
{
    // Never freed: scanners register from their units' initialisation and the
    // engine must outlive every other object that may still call it.
    static TScanEngine* engine = new TScanEngine();
    return *engine;
}

// ---- Registry and current scanner ----

void TScanEngine::SetUserOptions(std::shared_ptr<const IUserOptions> AOptions)
{
    FUserOptions = AOptions ? std::move(AOptions) : std::make_shared<IUserOptions>();
}

TComparisonMode TScanEngine::CurrentScanMode() const
{
    // The request is the one copy of the mode while its scan runs.
    return IsScanThreadRunning() ? FRequest.Mode : FRegistry.CurrentScanMode();
}

// ---- Configuration ----

void TScanEngine::InitializeScan(const TScanConfig& AScanSettings)
{
    const TScanStatus status = Status();
    if (!FRegistry.HasRegistry() || (status != ssIdle && status != ssFinished))
        return;
    // After its final sort a scan is idle while its thread still selects and
    // reports: clearing the lists then would free items the thread uses.
    if (IsScanThreadRunning()) {
        AppLog().WriteLog(QStringLiteral("Failed to initialize scan: the previous scan is still running"),
                          TLogLevel::Warnings);
        return;
    }
    GuardedVoid("Failed to initialize scan", [&] {
        UpdateScanSettings(AScanSettings);
        FFilesToScan = TPathList();
        // A scanner that cannot set itself up is logged here and fails its
        // scan later; the lists below must still be reset, or the next start
        // would be refused and the previous results stay on show.
        if (TScanner* scanner = CurrentScanner())
            GuardedVoid("Failed to initialize scan", [scanner] { scanner->Initialize(); });
        FreeResults();
        FProgress.SetCurrentPath(QString());
        FProgress.SetTotalCount(0);
        FProgress.SetPercentComplete(0);
        {
            std::lock_guard guard(FInvalidNamesLock);
            FInvalidNames.clear();
        }
        FLeftOut.Reset();
        TFileInfo::Reset();
        // A new scan starts with the search filter off; the re-sort of the
        // empty list leaves the status idle.
        GlobalSearchFilter().FActive = false;
        FResults.UpdateFilter(true);
    });
}

void TScanEngine::UpdateScanSettings(const TScanConfig& AScanSettings)
{
    FRequest.Config = AScanSettings;
}

void TScanEngine::OptimizeFolders(TFolders& AFolders)
{
    TFolders candidates;
    GuardedVoid("Folder optimization failed", [&] {
        TScanner* scanner = CurrentScanner();
        for (auto& folder : AFolders) {
            if (!folder)
                continue;
            TFolders converted;
            if (scanner)
                converted = scanner->ConvertFolder(std::move(folder));
            else
                converted.push_back(std::move(folder));
            for (auto& c : converted)
                if (c)
                    candidates.push_back(std::move(c));
        }
    });
    AFolders.clear();
    GuardedVoid("Folder optimization failed", [&] {
        // Paths compare exactly, as "/"-terminated keys: sorting by the key
        // puts a folder right before everything inside it, so one look at the
        // last kept key finds both duplicates and nested folders.
        struct TCandidate
        {
            QString Key;
            std::unique_ptr<TFolder> Folder;
        };
        std::vector<TCandidate> sorted;
        sorted.reserve(candidates.size());
        for (auto& folder : candidates) {
            QString key = WithTrailingSlash(folder->Name());
            sorted.push_back({std::move(key), std::move(folder)});
        }
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const TCandidate& a, const TCandidate& b) { return a.Key < b.Key; });
        const bool subfolders = FUserOptions->ScanSubdirectories();
        QString lastKept;
        bool anyKept = false;
        for (auto& candidate : sorted) {
            if (anyKept && (candidate.Key == lastKept || (subfolders && candidate.Key.startsWith(lastKept))))
                continue;
            lastKept = candidate.Key;
            anyKept = true;
            AFolders.push_back(std::move(candidate.Folder));
        }
    });
}

void TScanEngine::SetFilesToScan(TPathList AFiles)
{
    if (FFilesToScan.isEmpty()) {
        FFilesToScan = std::move(AFiles);
    } else {
        for (qsizetype i = 0; i < AFiles.size(); ++i)
            FFilesToScan.Append(AFiles.Path(i), AFiles.Mark(i));
    }
    FFilesToScan.SortUnique();
}

void TScanEngine::SetFilesToScan(const QStringList& ALines)
{
    SetFilesToScan(TPathList::FromLines(ALines));
}

QStringList TScanEngine::FilesToScan() const
{
    QStringList paths;
    for (qsizetype i = 0; i < FFilesToScan.size(); ++i)
        paths << FFilesToScan.Path(i);
    return paths;
}

QStringList TScanEngine::LoadedSelection() const
{
    QStringList paths;
    for (qsizetype i = 0; i < FFilesToScan.size(); ++i)
        if (FFilesToScan.Mark(i) == TPathList::TMark::Checked)
            paths << FFilesToScan.Path(i);
    return paths;
}

// ---- Item intake ----

QStringList TScanEngine::PrepareMasks(const QString& AMasks)
{
    return AMasks.toLower().split(QLatin1Char(';'), Qt::KeepEmptyParts);
}

void TScanEngine::ResetPreparedMasks()
{
    FPreparedIncludeMasks.reset();
    FPreparedExcludeMasks.reset();
}

void TScanEngine::PrepareMasksNow()
{
    if (!FPreparedIncludeMasks)
        FPreparedIncludeMasks = PrepareMasks(FRequest.Config.IncludeMasks);
    if (!FPreparedExcludeMasks)
        FPreparedExcludeMasks = PrepareMasks(FRequest.Config.ExcludeMasks);
}

bool TScanEngine::ItemPassesMasks(const TFileInfo& AFile, const QString* ARoot)
{
    // The name in lower case only for a mask that reads it: with the usual
    // "*" and no exclusions, no file of the walk needs it.
    std::optional<QString> name;
    const auto matchesAny = [&name, &AFile](const QStringList& AMasks) {
        return std::any_of(AMasks.cbegin(), AMasks.cend(), [&name, &AFile](const QString& mask) {
            if (mask.isEmpty())
                return false;
            if (mask == QLatin1String("*") || mask == QLatin1String("*.*"))
                return true;
            if (!name)
                name = AFile.Name().toLower();
            return MatchesFileMask(mask, *name);
        });
    };
    if (!FPreparedIncludeMasks)
        FPreparedIncludeMasks = PrepareMasks(FRequest.Config.IncludeMasks);
    if (!matchesAny(*FPreparedIncludeMasks)) {
        LeaveOut(QStringLiteral("File skipped (include masks): "), AFile.DisplayName(), TLogLevel::All, ARoot);
        return false;
    }
    if (!FPreparedExcludeMasks)
        FPreparedExcludeMasks = PrepareMasks(FRequest.Config.ExcludeMasks);
    if (matchesAny(*FPreparedExcludeMasks)) {
        LeaveOut(QStringLiteral("File skipped (exclude masks): "), AFile.DisplayName(), TLogLevel::All, ARoot);
        return false;
    }
    return true;
}

bool TScanEngine::AddFile(std::unique_ptr<TFileInfo> AFile, TFileList* ABatch, const QString* ARoot)
{
    if (!AFile || Status() != ssScanFolders)
        return false;
    const TScannerFeatures features = FRegistry.SupportedFeatures();
    if (features.Contains(sfLocalFS) && !IsCarriableName(AFile->Name())) {
        SkipInvalidName(QStringLiteral("File skipped (invalid chars in file path): "), AFile->DisplayName(), ARoot);
        return false;
    }
    if (features.Contains(sfFileMask) && !ItemPassesMasks(*AFile, ARoot))
        return false;
    // A walk's batch is counted when its folder is done: one shared counter
    // moved by every file from every walker was a contended cache line.
    if (ABatch) {
        ABatch->push_back(std::move(AFile));
        return true;
    }
    FProgress.AddTotalCount(1);
    std::lock_guard lock(FFilesLock);
    TFileInfo* item = AFile.get();
    FFiles.push_back(std::move(AFile));
    item->SetIndexInList(static_cast<int>(FFiles.size()) - 1);
    return true;
}

void TScanEngine::SkipInvalidName(const QString& AText, const QString& APath, const QString* ARoot)
{
    QString key = APath;
    while (key.size() > 1 && key.endsWith(QLatin1Char('/')))
        key.chop(1);
    {
        std::lock_guard guard(FInvalidNamesLock);
        if (FInvalidNames.contains(key))
            return;
        FInvalidNames.insert(key);
    }
    FProgress.AddTotalCount(1);
    AppLog().WriteLog(AText + VisibleName(APath), TLogLevel::Warnings);
    NoteLeftOut(AText, APath, ARoot);
}

void TScanEngine::SkipUnreadableFolder(const QString& APath, const QString& AReason, const QString* ARoot)
{
    // Among the entries met, as a name that cannot be carried is: the window
    // shows the skipped ones out of those.
    FProgress.AddTotalCount(1);
    const QString text = QStringLiteral("Folder skipped (cannot be read): ");
    AppLog().WriteLog(text + VisibleName(APath) + QStringLiteral(": ") + AReason, TLogLevel::Warnings);
    NoteLeftOut(text, APath, ARoot, AReason);
}

void TScanEngine::SkipReplacedFolder(const QString& APath, const QString* ARoot)
{
    FProgress.AddTotalCount(1);
    const QString text = QStringLiteral("Folder skipped (replaced during the scan): ");
    AppLog().WriteLog(text + VisibleName(APath), TLogLevel::Warnings);
    NoteLeftOut(text, APath, ARoot);
}

void TScanEngine::LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel)
{
    LeaveOut(AText, AName, ALevel, nullptr);
}

void TScanEngine::LeaveOut(const QString& AText, const QString& AName, TLogLevel ALevel, const QString* ARoot)
{
    AppLog().WriteLog(AText + AName, ALevel);
    // Never an item, so not among the files found either: counted there, so
    // that the skipped ones are some of the entries met.
    if (FListingEntries.load(std::memory_order_relaxed))
        FProgress.AddTotalCount(1);
    NoteLeftOut(AText, AName, ARoot);
}

void TScanEngine::NoteLeftOut(const QString& AText, const QString& AName, const QString* ARoot, const QString& ADetail)
{
    // A folder the user listed is named, with why; what the walk met below
    // it is counted.
    if (ARoot && *ARoot == AName)
        FLeftOut.NameFolder(AName, AText, ADetail);
    else
        FLeftOut.Count(AText);
}

void TScanEngine::CountUnreadableFile(QStringView ACause)
{
    switch (Status()) {
    case ssScanFolders:
    case ssAnalysing:
    case ssProcessing:
    case ssComparing:
        // Its failure is logged where it happened ("Error getting ...").
        FLeftOut.Count(ACause);
        break;
    default:
        break;  // an action's read after the scan: no scan to count in
    }
}

bool TScanEngine::CheckFile(TFileInfo& AFile)
{
    static const QString failure = QStringLiteral("Failed to equeue file for processing");
    try {
        if (!FFilesToScan.isEmpty() && !FFilesToScan.Find(AFile.FullName())
            && !FFilesToScan.Find(AFile.DisplayName())) {
            LeaveOut(QStringLiteral("File skipped (not in list): "), AFile.DisplayName(), TLogLevel::All);
            return false;
        }
        TScanner* scanner = CurrentScanner();
        return scanner != nullptr && scanner->CheckFile(AFile, FRequest.Config, FProgress.HiddenObjectsMark());
    } catch (const std::exception& e) {
        LogFailure(failure, e);
    } catch (...) {
        LogFailure(failure);
    }
    // Left out all the same: counted under the words of its log line.
    FLeftOut.Count(failure);
    return false;
}

// ---- Scan control ----

void TScanEngine::StartScan(const TAppSettings& ASettings, bool AExternal)
{
    StartScan(MakeScanRequest(ASettings, FRequest.Config, CurrentScanMode()), AExternal);
}

void TScanEngine::StartScan(TScanRequest ARequest, bool AExternal)
{
    const bool idle = FRegistry.HasRegistry() && Status() == ssIdle && !IsScanThreadRunning();
    if (idle && ARequest.Mode != CurrentScanMode()) {
        if (!FRegistry.IsAvailableScanMode(ARequest.Mode)) {
            AppLog().WriteLog(QStringLiteral("Failed to start scan: Unknown scan mode"), TLogLevel::Errors);
            return;
        }
        SetScanMode(ARequest.Mode);
    }
    TScanner* scanner = CurrentScanner();
    LogInfo(QStringLiteral("Starting scan: ") + (scanner ? scanner->Name() : QString()));
    if (!idle)
        return;
    FRequest = std::move(ARequest);
    if (FScanThread.joinable())
        FScanThread.join();
    FProgress.SetStatus(ssStarted);
    FScanThreadRunning.store(true);
    FScanThreadBodyDone.store(false);
    FScanThread = std::thread([this, AExternal, alive = FAlive] {
        GuardedVoid("Failed to scan", [&] { ScanProc(AExternal); });
        FScanThreadBodyDone.store(true);
        // The end is handled on the main thread; a call still queued when
        // the engine is gone does nothing.
        Queue([this, alive] {
            if (*alive)
                ScanThreadFinished();
        });
    });
}

void TScanEngine::ScanThreadFinished()
{
    if (FScanThread.joinable()) {
        if (FScanThread.get_id() == std::this_thread::get_id())
            FScanThread.detach();  // no event loop: the end runs on the scan thread itself
        else
            FScanThread.join();
    }
    FScanThreadRunning.store(false);
    FProgress.SetStatus(ssFinished);
}

void TScanEngine::StopScan()
{
    // Only a running scan can be stopped: a stop mark on an idle engine would
    // refuse every later scan.
    if (const std::optional<TScanStatus> old = FProgress.MarkStopping()) {
        TScanner* scanner = CurrentScanner();
        LogInfo(QStringLiteral("Stopping scan: ") + (scanner ? scanner->Name() : QString()));
        FProgress.AnnounceStatus(*old, ssStopping);
    }
}

// ---- Status and progress ----

QString TScanEngine::LastScanError() const
{
    std::lock_guard lock(FSync);
    return FLastScanError;
}

QString TScanEngine::CacheWriteFailure() const
{
    std::lock_guard lock(FCacheWrite->Lock);
    return FCacheWrite->Failure;
}

void TScanEngine::BeginCacheWrite()
{
    std::lock_guard lock(FCacheWrite->Lock);
    ++FCacheWrite->Scan;
    FCacheWrite->Failure.clear();
}

void TScanEngine::StartCacheFlush()
{
    std::uint64_t scan = 0;
    {
        std::lock_guard lock(FCacheWrite->Lock);
        scan = FCacheWrite->Scan;
    }
    AppDataModule().StartFlush([state = FCacheWrite, scan](const QString& AFailure) {
        if (AFailure.isEmpty())
            return;
        {
            std::lock_guard lock(state->Lock);
            if (state->Scan != scan)
                return;  // a scan started since has its own
            state->Failure = AFailure;
        }
        Queue([AFailure] { TMessageManager::DefaultManager().Send<TCacheNotSavedMessage>(nullptr, AFailure); });
    });
}

void TScanEngine::SetLastScanError(const QString& AText)
{
    std::lock_guard lock(FSync);
    FLastScanError = AText;
    FLastScanFailed.store(!AText.isEmpty());
}

void TScanEngine::AutoSelect(std::uint8_t ARule, const TAutoSelectParams& AParams, bool ANotify)
{
    FResults.SelectionRules().AutoSelect(FResults.FilteredFiles(), FGroupList, FResults.CurrentItem(), ARule, AParams, ANotify,
                               TSelectionOptions::From(*FUserOptions, CurrentScanMode()));
}

void TScanEngine::AutoFixSelection()
{
    SelectionRules::AutoFixSelection(FGroupList, CurrentScanMode());
}

bool TScanEngine::CheckSafeGroupSelection(int& AFirstGroupNo, int& ATotalUnsafe)
{
    return SelectionRules::CheckSafeGroupSelection(FGroupList, CurrentScanMode(), AFirstGroupNo, ATotalUnsafe);
}

// ---- Viewer ----

TPreviewGenerator& TScanEngine::Viewer()
{
    std::lock_guard lock(FPreviewLock);
    if (!FPreviewGenerator) {
        FPreviewGenerator = std::make_unique<TPreviewGenerator>(
            [this](TFileInfo& AItem, QImage* AImage) {
                if (TScanner* scanner = CurrentScanner())
                    scanner->ShowPreview(AItem, AImage,
                                         {FUserOptions->UseLivePreview(), FUserOptions->FastPreview()});
            },
            TPreviewGenerator::TPoster(),
            [this](TFileInfo& AItem) {
                TScanner* scanner = CurrentScanner();
                return scanner ? scanner->PreviewFetch(AItem) : TPreviewFetch();
            });
    }
    return *FPreviewGenerator;
}

void TScanEngine::InvalidatePreviews()
{
    TPreviewGenerator* generator = nullptr;
    {
        std::lock_guard lock(FPreviewLock);
        generator = FPreviewGenerator.get();
    }
    // Outside the lock: Invalidate waits for a drawing in progress, which may
    // itself ask for the viewer.
    if (generator)
        generator->Invalidate();
}
