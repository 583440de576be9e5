#pragma once

// A scanner over an in-memory folder tree, its items, and small helpers that
// drive a TScanEngine the way the scan does, for the engine's tests.

#include "Common.AppLog.h"
#include "Common.Messaging.h"
#include "TestEnvironment.h"
#include "uFileGrouper.h"
#include "uScanEngine.h"

#include <QDateTime>
#include <QImage>
#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

namespace engine_test {

using namespace std::chrono_literals;

// Items alive right now, to see that the engine frees what it drops.
inline std::atomic<int>& LiveItems()
{
    static std::atomic<int> count{0};
    return count;
}

// One file of the tree.
struct TFileSpec
{
    TFileSpec(QString AName, std::int64_t ASize, QDateTime AModified = {}, QString AUUID = {}, QString ATitle = {})
        : Name(std::move(AName)), Size(ASize), Modified(std::move(AModified)), UUID(std::move(AUUID)),
          Title(std::move(ATitle))
    {
    }

    QString Name;
    std::int64_t Size = 0;
    QDateTime Modified;
    QString UUID;   // empty: the full name
    QString Title;  // the atTitle attribute
    std::uint64_t Node = 0;  // the inode of a file of one name; 0: no storage key
};

class TTreeItem final : public TFileInfo
{
public:
    TTreeItem(const QString& APath, const TFileSpec& ASpec) : FUUID(ASpec.UUID), FTitle(ASpec.Title), FNode(ASpec.Node)
    {
        FPath = APath;
        FName = ASpec.Name;
        FSize = ASpec.Size;
        FModified = ASpec.Modified;
        SetReady(true);
        ++LiveItems();
    }
    ~TTreeItem() override { --LiveItems(); }

    bool Exists() const override { return true; }
    QString UUID() const override { return FUUID.isEmpty() ? FullName() : FUUID; }
    // Split in the middle, so ordering by parts meets heads of every length.
    TUUIDParts UUIDParts() const override
    {
        const QString uuid = UUID();
        return {uuid.left(uuid.size() / 2), uuid.mid(uuid.size() / 2)};
    }
    bool StorageKey(TStorageKey& AKey) const override
    {
        AKey = {1, FNode, 1};
        return FNode != 0;
    }
    QVariant GetAttributeValue(TSupportedAttribute AAttr) const override
    {
        if (AAttr == atTitle)
            return FTitle;
        if (AAttr == atName)
            return FName;
        return QVariant();
    }

private:
    QString FUUID;
    QString FTitle;
    std::uint64_t FNode = 0;
};

// Scans an in-memory tree: folder path ("/d/a/", ending with "/") to files.
class TTreeScanner : public TScanner
{
public:
    TTreeScanner(TScanEngine& AEngine, TScannerFeatures AFeatures) : FEngine(AEngine), FFeatures(AFeatures) {}

    std::map<QString, std::vector<TFileSpec>> Tree;
    std::set<QString> Refused;           // names CheckFile refuses
    std::set<QString> Hidden;            // names that raise the hidden-objects flag
    std::map<QString, QStringList> Conversions;  // ConvertFolder: name -> names
    TSupportedAttribute ThrowingAttribute = atURL;  // AttributeSortKey raises for it
    bool ThrowInCheck = false;

    int Activations = 0;
    int Initializations = 0;
    std::vector<QString> ShowCalls;      // "<operation> <full name or none>"
    std::vector<std::pair<TFileInfo*, QImage*>> Previews;
    bool PreviewsOnMainThread = true;
    std::vector<QImage*> ClearedPreviews;

    void Add(const QString& AFolder, TFileSpec ASpec) { Tree[AFolder].push_back(std::move(ASpec)); }

    // Hands every file of one folder to the intake (without one, straight
    // to the engine); answers how many it took.
    int Feed(const QString& AFolder, IWalkIntake* AIntake = nullptr)
    {
        int taken = 0;
        for (const TFileSpec& spec : Tree[AFolder]) {
            auto item = std::make_unique<TTreeItem>(AFolder, spec);
            taken += (AIntake ? AIntake->AddFile(std::move(item)) : FEngine.AddFile(std::move(item))) ? 1 : 0;
        }
        return taken;
    }

    void ScanFolder(TFolder& AFolder, bool, IWalkIntake& AIntake) override { Feed(AFolder.Name(), &AIntake); }
    bool CheckFile(TFileInfo& AFile, const TScanConfig&, std::atomic<bool>& AHidden) override
    {
        if (ThrowInCheck)
            throw std::runtime_error("check failed");
        if (Hidden.contains(AFile.Name()))
            AHidden.store(true);
        if (!Refused.contains(AFile.Name()))
            return true;
        // Said as every rule says it, and so counted once.
        LeaveOut(QStringLiteral("File skipped (refused): "), AFile.DisplayName(), TLogLevel::All);
        return false;
    }
    TFolders ConvertFolder(std::unique_ptr<TFolder> AFolder) override
    {
        const auto it = Conversions.find(AFolder->Name());
        if (it == Conversions.end())
            return TScanner::ConvertFolder(std::move(AFolder));
        TFolders result;
        for (const QString& name : it->second)
            result.push_back(std::make_unique<TFolder>(name));
        return result;
    }
    std::unique_ptr<TFolder> GetFolderByName(const QString& AName) override
    {
        if (OnGetFolderByName)
            OnGetFolderByName(AName);
        return std::make_unique<TFolder>(AName);
    }
    // Called from the scan thread's folder walk (a test may hold it there).
    std::function<void(const QString&)> OnGetFolderByName;
    TAttributeSortKey AttributeSortKey(const TFileInfo& AFile, TSupportedAttribute AAttr) override
    {
        if (AAttr == ThrowingAttribute)
            throw std::runtime_error("no key");
        return TScanner::AttributeSortKey(AFile, AAttr);
    }
    QString GetName() override { return QStringLiteral("Tree"); }
    TScannerFeatures SupportedFeatures() override { return FFeatures; }
    std::vector<TSupportedAttribute> SupportedAttributes() override { return {atName, atPath, atSize}; }
    void Activate() override { ++Activations; }
    void Initialize() override { ++Initializations; }
    void ClearPreview(QImage* AImage) override
    {
        ClearedPreviews.push_back(AImage);
        TScanner::ClearPreview(AImage);
    }
    void ShowFile(TFileInfo& AFile) override { Record("ShowFile", &AFile); }
    void ShowFileLocation(TFileInfo& AFile) override { Record("ShowFileLocation", &AFile); }
    void ShowFileWith(TFileInfo& AFile) override { Record("ShowFileWith", &AFile); }
    void ShowProperties(TFileInfo& AFile) override { Record("ShowProperties", &AFile); }
    void ShowTrashFolder(TFileInfo* AFile) override { Record("ShowTrashFolder", AFile); }
    void ShowPreview(TFileInfo& AFile, QImage* AImage, const TPreviewOptions&) override
    {
        PreviewsOnMainThread = PreviewsOnMainThread && QThread::currentThread() == qApp->thread();
        Previews.emplace_back(&AFile, AImage);
    }

private:
    void Record(const char* AOperation, TFileInfo* AFile)
    {
        ShowCalls.push_back(QString::fromLatin1(AOperation) + QLatin1Char(' ')
                            + (AFile ? AFile->FullName() : QStringLiteral("none")));
    }

    TScanEngine& FEngine;
    TScannerFeatures FFeatures;
};

// An engine without pauses and with one tree scanner registered for cmSHA256.
struct TEngineSetup
{
    explicit TEngineSetup(TScannerFeatures AFeatures = {sfLocalFS, sfFileMask, sfUndo},
                          TETAPredictor::TMillisecondClock AClock = {})
        : Engine(0ms, std::move(AClock))
    {
        // The user's options as the window gives them.
        Engine.SetUserOptions(SettingsUserOptions(AppSettings()));
        Engine.Registry().AddScanner(cmSHA256, [this, AFeatures] { return std::make_unique<TTreeScanner>(Engine, AFeatures); });
        Engine.SetScanMode(cmSHA256);
        Scanner = static_cast<TTreeScanner*>(Engine.CurrentScanner());
    }

    // A configuration that takes every file.
    static TScanConfig AllFiles()
    {
        TScanConfig config;
        config.IncludeMasks = QStringLiteral("*.*");
        return config;
    }

    // Intake of every folder of the tree (in the order given, or the tree's).
    int Intake(const QStringList& AFolders = {})
    {
        Engine.Progress().SetStatus(ssScanFolders);
        int taken = 0;
        const QStringList folders = AFolders.isEmpty() ? TreeFolders() : AFolders;
        for (const QString& folder : folders)
            taken += Scanner->Feed(folder);
        return taken;
    }

    QStringList TreeFolders() const
    {
        QStringList folders;
        for (const auto& [folder, files] : Scanner->Tree)
            folders << folder;
        return folders;
    }

    // What a scan does between its folder walk and its result list, with the
    // base comparison (equal sizes are duplicates).
    void Scan(const TScanConfig& AConfig = AllFiles(), const QStringList& AFolders = {})
    {
        Engine.InitializeScan(AConfig);
        Intake(AFolders);
        Engine.FilterByUUID();
        Engine.FilterBySize();
        std::vector<TFileInfo*> items;
        for (const auto& item : Engine.AllFiles())
            items.push_back(item.get());
        Engine.Progress().SetStatus(ssComparing);
        Engine.AssignGroups(TSimilarFilesGrouper::BuildGroups(items, *Scanner, *Scanner, &Engine.Progress()));
        Engine.Progress().SetStatus(ssFinishing);
        Engine.DeleteUnusableItems();
        Engine.FinishGroups();
        Engine.Results().ResetSortState(atGroup, soAsc, vmTable);
        Engine.Results().SetFilterCategory(CategoryAll);
        Engine.Results().UpdateFilter(true);
    }

    QStringList FilteredNames() const { return Names(Engine.Results().FilteredFiles()); }
    QStringList VisibleNames() const { return Names(Engine.Results().Files()); }

    static QStringList Names(const std::vector<TFileInfo*>& AItems)
    {
        QStringList names;
        for (const TFileInfo* item : AItems)
            names << item->FullName();
        return names;
    }

    TFileInfo* Item(const QString& AFullName) const
    {
        for (const auto& item : Engine.AllFiles())
            if (item->FullName() == AFullName)
                return item.get();
        return nullptr;
    }

    TScanEngine Engine;
    TTreeScanner* Scanner = nullptr;
};

// Counts the messages of one class for as long as it lives.
template <typename M>
class TMessageCounter
{
public:
    TMessageCounter()
    {
        FId = TMessageManager::DefaultManager().SubscribeToMessage<M>([this](const void*, const M& AMsg) {
            std::lock_guard lock(FLock);
            FOnMainThread = FOnMainThread && QThread::currentThread() == qApp->thread();
            if constexpr (std::is_base_of_v<TMessage<TScanStatus>, M>)
                FValues.push_back(static_cast<int>(AMsg.Value()));
            ++FCount;
        });
    }
    ~TMessageCounter() { TMessageManager::DefaultManager().Unsubscribe(FId); }
    TMessageCounter(const TMessageCounter&) = delete;
    TMessageCounter& operator=(const TMessageCounter&) = delete;

    int Count() const
    {
        std::lock_guard lock(FLock);
        return FCount;
    }
    bool OnMainThread() const
    {
        std::lock_guard lock(FLock);
        return FOnMainThread;
    }
    std::vector<int> Values() const
    {
        std::lock_guard lock(FLock);
        return FValues;
    }

private:
    TMessageManager::TSubscriptionId FId = 0;
    mutable std::mutex FLock;
    int FCount = 0;
    bool FOnMainThread = true;
    std::vector<int> FValues;
};

// Starts the application log in a fresh folder at level All.
inline void StartLog()
{
    AppLog().Initialize(QStringLiteral("Korvane"), QStringLiteral("qvl"), korvane::test::MakeTempFolder(), 0,
                        TLogLevel::All);
}

// Everything logged so far.
inline QString LogText()
{
    AppLog().Commit();
    const QByteArray raw = korvane::test::ReadFile(AppLog().LogFileName());
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData()), raw.size() / 2);
}

inline QDateTime Day(int ADay)
{
    return QDateTime(QDate(2024, 5, ADay), QTime(12, 0), Qt::UTC);
}

} // namespace engine_test
