#pragma once

// The undo stack: what each action and removal did, newest last. The entries
// point to result items they do not own; whatever frees an item detaches it
// here first.

#include "uScanTypes.h"

#include <algorithm>
#include <vector>

class TUndoStack final
{
public:
    // Newest last.
    const std::vector<TActionInfo>& Entries() const { return FEntries; }
    bool IsEmpty() const { return FEntries.empty(); }
    void Push(TActionInfo AEntry) { FEntries.push_back(std::move(AEntry)); }
    // Takes the newest entry off the stack; an empty entry when there is none.
    TActionInfo Pop()
    {
        if (FEntries.empty())
            return {};
        TActionInfo entry = std::move(FEntries.back());
        FEntries.pop_back();
        return entry;
    }
    // Takes every item AIsGone picks out of the entries; an entry left
    // without items goes with them.
    template <typename TPredicate>
    void Detach(const TPredicate& AIsGone)
    {
        for (TActionInfo& entry : FEntries)
            std::erase_if(entry.ItemsProcessed, AIsGone);
        std::erase_if(FEntries, [](const TActionInfo& AEntry) { return AEntry.ItemsProcessed.empty(); });
    }
    void Clear() { FEntries.clear(); }

private:
    std::vector<TActionInfo> FEntries;
};
