#pragma once

#include "Common.CodeUtils.h"
#include "uScanTypes.Enums.h"

#include <QDateTime>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <typeinfo>
#include <vector>

class TContentWork;
class TGroup;
class TVolumeRoots;

// One scanned item: a file, a mail, a cloud object, a library track or an
// empty folder. Scanners derive their own item classes and override what their
// source needs. Items belong to the engine's item list; groups, filtered lists
// and the undo stack only point to them.
class TFileInfo
{
public:
    TFileInfo() = default;
    TFileInfo(const TFileInfo&) = delete;
    TFileInfo& operator=(const TFileInfo&) = delete;
    virtual ~TFileInfo() = default;

    // The process-wide number of items whose HasDuplicate is true.
    static void Reset();
    static std::int64_t DuplicateCount();

    virtual std::int64_t Analyzed() const;
    virtual QVariant GetAttributeValue(TSupportedAttribute AAttr) const;
    virtual QString DestDir() const;
    virtual QString DestLocation() const;
    virtual QString DisplayName() const;
    virtual QString DisplayPath() const;
    virtual QString Drive() const;
    // Drive, with the mount table of ARoots where the item needs one.
    virtual QString DriveIn(TVolumeRoots& ARoots) const;
    virtual bool Exists() const;
    virtual QString Extension() const;
    virtual QString FullName() const;
    virtual TGroup* Group() const;
    virtual int GroupNo() const;
    virtual QString HintText() const;
    virtual bool IsChecked() const;
    virtual bool IsRemoved() const;
    virtual bool IsResolved() const;
    virtual bool IsVisible() const;
    virtual QDateTime Modified() const;
    virtual QString Name() const;
    virtual QString NameNoExt() const;
    virtual bool NeedReprocessing() const;
    virtual QString Path() const;
    virtual bool Ready() const;
    virtual std::int64_t Size() const;
    // Identifies the object itself: two items with one UUID are one object
    // reached twice, not duplicates.
    virtual QString UUID() const;
    // The UUID as two texts whose concatenation it is, so a whole list can be
    // ordered by UUID without building one string per item. An item class
    // that overrides UUID and can do better overrides this too.
    struct TUUIDParts
    {
        QString Head;
        QString Tail;
    };
    virtual TUUIDParts UUIDParts() const;
    // The stored content the item is one name of, for an item of a file
    // system: removing it frees that content's space only together with all
    // its other names. False for an item that is no name of stored content.
    struct TStorageKey
    {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        std::uint64_t Names = 1;
    };
    virtual bool StorageKey(TStorageKey& AKey) const;
    virtual bool Valid() const;
    // The hints of the preview pane, their sizes written in AUnits.
    virtual QString LongHint(TFileSizeUnits AUnits) const;
    virtual QString ShortHint(TFileSizeUnits AUnits) const;
    virtual void SetAnalyzed(std::int64_t AValue);
    virtual void SetDestLocation(const QString& AValue);
    virtual void SetGroup(TGroup* AValue);
    virtual void SetIndexInList(int AValue);
    virtual void SetIsChecked(bool AValue);
    virtual void SetIsRemoved(bool AValue);
    // AAutoRemove (the user's option when an action resolves the item) takes
    // the item out of the list with its resolution.
    virtual void SetIsResolved(bool AValue, bool AAutoRemove = false);
    virtual void SetIsVisible(bool AValue);
    virtual void SetReady(bool AValue);
    virtual void SetNeedReprocessing(bool AValue);
    // Loads the item's data; false tells the scanner to drop the item.
    virtual bool Initialize();
    // Computes what the comparison needs (hashes, fingerprints, content),
    // for the scan and in the work batch AWork names.
    virtual void PrepareForComparison(const TContentWork& AWork, bool APreliminary);
    // Called for every item of a run of one work batch before any of them
    // is prepared: an item says what it will read, so reads can go together.
    virtual void PlanPreparation(const TContentWork& AWork, bool APreliminary);
    // Items that answer one key other than 0 are prepared one after the
    // other by one worker, in one work batch. By default the analysis keeps
    // the files of one folder together (in runs of bounded length, so a large
    // folder is still shared out) and the processing nothing; an item read
    // out of a container (an archive's member) answers its container there,
    // and all of them go in one run, so the container is opened once a pass.
    virtual std::uintptr_t PreparationGroup(bool APreliminary) const;

    // The item's folder as kept: the items listed from one folder share this
    // text, so its address keeps them together without comparing paths.
    const QString& FolderText() const { return FPath; }
    int IndexInList() const { return FIndex; }
    bool HasDuplicate() const { return FHasDuplicate.load(std::memory_order_relaxed); }
    // Safe from several comparison workers at once: the counter moves only
    // when this call changed the flag.
    void SetHasDuplicate(bool AValue);

    TFileFlags FileFlags() const { return FFileFlags; }

    // The entry the last action on the item left on disk (at DestLocation,
    // or a link in the item's place), as the action found it right after:
    // device, inode and change time. An undo tells by it whether that entry
    // is still the one the action left. None when no action recorded one.
    struct TLeftEntry
    {
        std::uint64_t Device = 0;
        std::uint64_t Inode = 0;
        std::int64_t ChangedNs = 0;
        // It held the file the scan found, unchanged, when the action left
        // it (a rename also takes a file changed since).
        bool HeldListed = true;
        // When the entry came to be (its birth time), where the file system
        // keeps it; 0 otherwise. A folder's change time moves with every entry
        // made in it, its birth time only when its inode is another's.
        std::int64_t BornNs = 0;
        friend bool operator==(const TLeftEntry&, const TLeftEntry&) = default;
    };
    std::optional<TLeftEntry> LeftEntry() const;
    void SetLeftEntry(const std::optional<TLeftEntry>& AEntry);
    // The inode flags (immutable, append-only) the file had when an action
    // cleared them to act on it, for the undo to put back on the file it
    // puts back; 0 when none were cleared.
    int ClearedFlags() const;
    void SetClearedFlags(int AFlags);

protected:
    // A million items of a scan each carry these: the small ones share a
    // word, and what only a few items ever get is made when first set.
    TFileFlags FFileFlags;
    std::atomic<bool> FHasDuplicate{false};
    int FIndex = 0;
    std::int64_t FAnalyzed = 0;
    // What an action left: none until one moves or links the item.
    struct TActionTrace
    {
        QString DestLocation;
        std::optional<TLeftEntry> Left;
        int ClearedFlags = 0;
    };
    std::unique_ptr<TActionTrace> FTrace;
    TGroup* FGroup = nullptr;
    QDateTime FModified;
    QString FName;
    QString FPath;  // ends with "/", so FPath + FName is the full name
    std::int64_t FSize = 0;

private:
    TActionTrace& Trace();
    void DropEmptyTrace();
};

// dynamic_cast for loops over many items: the cast walks the class tree
// (about 300 instructions), while the items of one scan are nearly all of
// one class. A class once found to be a T is taken by its type alone.
template <typename T, typename TFrom>
T* ItemCast(TFrom* AItem)
{
    thread_local const std::type_info* known = nullptr;
    if (!AItem)
        return nullptr;
    const std::type_info& type = typeid(*AItem);
    if (&type == known)
        return static_cast<T*>(AItem);
    T* cast = dynamic_cast<T*>(AItem);
    if (cast)
        known = &type;
    return cast;
}

// Asks for an item's memory a few steps before a loop reads it: a pass over
// the whole list reaches each item long after the last one, and each read
// is otherwise a wait on main memory. An item of a local scan spans up to
// four cache lines.
inline constexpr std::size_t PrefetchAhead = 8;  // items ahead of the one read

inline void PrefetchItem(const TFileInfo* AItem)
{
    const char* bytes = reinterpret_cast<const char*>(AItem);
    for (int line = 0; line < 4; ++line)
        __builtin_prefetch(bytes + line * 64);
}

// One folder node of a scanner's source. For local folders the name is the
// full path. A folder object handed to a caller belongs to the caller.
class TFolder
{
public:
    TFolder() = default;
    explicit TFolder(QString AName) : FName(std::move(AName)) {}
    virtual ~TFolder() = default;

    virtual QString DisplayName() const;
    virtual bool Exists() const;
    virtual bool IsEmpty() const;
    virtual QString Name() const;
    virtual std::unique_ptr<TFolder> Parent() const;
    virtual void SetName(const QString& AValue);
    virtual bool Delete();

protected:
    QString FName;
};

using TFolders = std::vector<std::unique_ptr<TFolder>>;

// One group of duplicates. It owns its list, never the items.
class TGroup
{
public:
    TGroup() = default;
    TGroup(const TGroup&) = delete;
    TGroup& operator=(const TGroup&) = delete;

    void Add(TFileInfo* AFileInfo);
    void CalcSize();
    // Whether an item of the group stays unchecked in AScanMode (every
    // selection is safe in the empty-folder mode).
    bool CheckSafeSelection(bool ACheckFileExists, TComparisonMode AScanMode);
    void NeedRecalcSafeSelection() { FSafeSelection = ssUnknown; }
    void FixSelection();
    TFileInfo* GetFirstExisting() const;
    TFileInfo* GetOriginal(const TFileInfo* AExceptThis);
    void GuessOriginal();
    void NeedSort() { FSorted = false; }

    const std::vector<TFileInfo*>& Files() const { return FFiles; }
    std::vector<TFileInfo*>& Files() { return FFiles; }
    int Count() const { return static_cast<int>(FFiles.size()); }
    int VisibleCount() const;
    int CheckedCount() const;
    int UnResolvedCount() const;
    int GroupNo() const { return FGroupNo; }
    void SetGroupNo(int AValue) { FGroupNo = AValue; }
    std::uint64_t Size() const { return FSize; }
    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool AValue) { FExpanded = AValue; }
    TFileInfo* OriginalCandidate() const { return FOrigCandidate; }
    TSafeSelection SafeSelection() const { return FSafeSelection; }

private:
    void SortByIndex();

    TFileInfo* FOrigCandidate = nullptr;
    std::uint64_t FSize = 0;
    TSafeSelection FSafeSelection = ssUnknown;
    std::vector<TFileInfo*> FFiles;  // in the order added
    int FGroupNo = 0;
    bool FExpanded = false;
    bool FSorted = false;  // FFiles is in IndexInList order
};
