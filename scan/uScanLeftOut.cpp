#include "uScanLeftOut.h"

#include <algorithm>
#include <array>
#include <utility>

namespace {

// "Folder skipped (does not exist): " gives "Folder skipped (does not exist)".
QStringView CauseOf(QStringView AText)
{
    QStringView cause = AText.trimmed();
    if (cause.endsWith(QLatin1Char(':')))
        cause.chop(1);
    return cause;
}

// The words in brackets ("does not exist"), or the whole cause without them.
QString ReasonOf(QStringView ACause)
{
    const qsizetype open = ACause.indexOf(QLatin1Char('('));
    const qsizetype close = ACause.lastIndexOf(QLatin1Char(')'));
    return (open >= 0 && close > open ? ACause.mid(open + 1, close - open - 1) : ACause).toString();
}

} // namespace

// Skip rules run on every worker at once: counting finds its cause's slot
// without a lock (there are a few dozen rules); only a cause met for the
// first time takes one.
struct TLeftOutTally::TCounts
{
    static constexpr std::size_t Capacity = 64;
    struct TSlot
    {
        std::atomic<std::int64_t> Count{0};
        QString Cause;  // written once, before the slot is published
    };
    std::array<TSlot, Capacity> Slots;
    std::atomic<std::size_t> Used{0};
    std::mutex AddLock;

    TSlot* Find(QStringView ACause, std::size_t AFrom, std::size_t AUsed)
    {
        for (std::size_t i = AFrom; i < AUsed; ++i)
            if (Slots[i].Cause == ACause)
                return &Slots[i];
        return nullptr;
    }

    void Add(QStringView ACause)
    {
        const std::size_t used = Used.load(std::memory_order_acquire);
        if (TSlot* slot = Find(ACause, 0, used)) {
            slot->Count.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        std::lock_guard guard(AddLock);
        const std::size_t now = Used.load(std::memory_order_relaxed);
        TSlot* slot = Find(ACause, used, now);
        if (!slot) {
            // Beyond the slots (never with the rules there are), the last
            // one counts whatever else comes.
            if (now == Capacity)
                slot = &Slots[Capacity - 1];
            else {
                slot = &Slots[now];
                slot->Cause = ACause.toString();
                Used.store(now + 1, std::memory_order_release);
            }
        }
        slot->Count.fetch_add(1, std::memory_order_relaxed);
    }

    void Clear()
    {
        for (std::size_t i = 0; i < Used.load(); ++i) {
            Slots[i].Cause.clear();
            Slots[i].Count.store(0);
        }
        Used.store(0);
    }
};

TLeftOutTally::TLeftOutTally() : FCounts(std::make_unique<TCounts>()) {}
TLeftOutTally::~TLeftOutTally() = default;

void TLeftOutTally::Reset()
{
    FCounts->Clear();
    FListed.store(0);
    FMissing.store(0);
    std::lock_guard guard(FLock);
    FFolders.clear();
}

void TLeftOutTally::Count(QStringView AText)
{
    FCounts->Add(CauseOf(AText));
}

void TLeftOutTally::NameFolder(const QString& APath, QStringView AText, const QString& ADetail)
{
    QString reason = ReasonOf(CauseOf(AText));
    if (!ADetail.isEmpty())
        reason += QStringLiteral(": ") + ADetail;
    NameFolderWithReason(APath, reason);
}

void TLeftOutTally::NameFolderWithReason(const QString& APath, const QString& AReason)
{
    std::lock_guard guard(FLock);
    if (std::none_of(FFolders.cbegin(), FFolders.cend(),
                     [&APath](const TLeftOutFolder& AFolder) { return AFolder.Path == APath; }))
        FFolders.push_back({APath, AReason});
}

void TLeftOutTally::CountListedFiles(std::int64_t AListed, std::int64_t AMissing)
{
    FListed.store(AListed);
    FMissing.store(AMissing);
}

TScanLeftOut TLeftOutTally::Result() const
{
    TScanLeftOut result;
    result.ListedFiles = FListed.load();
    result.MissingListedFiles = FMissing.load();
    {
        std::lock_guard guard(FLock);
        result.Folders = FFolders;
    }
    const std::size_t used = FCounts->Used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i)
        if (const std::int64_t n = FCounts->Slots[i].Count.load(std::memory_order_relaxed); n > 0)
            result.Causes.push_back({FCounts->Slots[i].Cause, n});
    std::sort(result.Causes.begin(), result.Causes.end(), [](const TLeftOutCause& A, const TLeftOutCause& B) {
        return A.Count != B.Count ? A.Count > B.Count : A.Cause < B.Cause;
    });
    return result;
}

std::int64_t TLeftOutTally::Total() const
{
    std::int64_t total = 0;
    {
        std::lock_guard guard(FLock);
        total = static_cast<std::int64_t>(FFolders.size());
    }
    const std::size_t used = FCounts->Used.load(std::memory_order_acquire);
    for (std::size_t i = 0; i < used; ++i)
        total += FCounts->Slots[i].Count.load(std::memory_order_relaxed);
    return total;
}
