/*
 * Keeps the subscriptions as shared entries in one list guarded by FLock. Sending copies the
 * matching entries under the lock, then calls them in subscription order with it released. A
 * listener may therefore subscribe, unsubscribe or send in turn without deadlocking on the
 * non-recursive mutex.
 */
#include "Common.Messaging.h"

#include "Common.Guard.h"

#include <algorithm>

TMessageManager& TMessageManager::DefaultManager()
{
    static TMessageManager* manager = new TMessageManager();  // lives until exit, like the log
    return *manager;
}

TMessageManager::TSubscriptionId TMessageManager::SubscribeToMessage(std::type_index MessageClass,
                                                                     TListener Listener)
{
    std::lock_guard guard(FLock);
    auto entry = std::make_shared<TEntry>(TEntry{FNextId++, MessageClass, std::move(Listener)});
    FEntries.push_back(entry);
    return entry->Id;
}

void TMessageManager::Unsubscribe(TSubscriptionId Id)
{
    std::lock_guard guard(FLock);
    auto it = std::find_if(FEntries.begin(), FEntries.end(), [Id](const auto& e) { return e->Id == Id; });
    if (it == FEntries.end())
        return;
    (*it)->Active = false;  // a delivery in progress holds its own copy and checks this flag
    FEntries.erase(it);
}

void TMessageManager::SendMessage(const void* Sender, const TMessageBase& Msg)
{
    // TMessageBase is polymorphic, so typeid gives the class of the object itself; a subscriber to
    // one of its base classes is not called.
    const std::type_index cls(typeid(Msg));
    std::vector<std::shared_ptr<TEntry>> targets;
    {
        std::lock_guard guard(FLock);
        for (const auto& e : FEntries)
            if (e->Class == cls)
                targets.push_back(e);
    }
    for (const auto& e : targets) {
        {
            // Checked again before each call, since an earlier listener or another thread may have
            // unsubscribed this entry after it was copied.
            std::lock_guard guard(FLock);
            if (!e->Active)
                continue;
        }
        Guarded("Failed to deliver a message", [&] { e->Listener(Sender, Msg); }, TOtherThrow::LoggedPlain);
    }
}

int TMessageManager::SubscriberCount(std::type_index MessageClass) const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(),
                                          [&](const auto& e) { return e->Class == MessageClass; }));
}
