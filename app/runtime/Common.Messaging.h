#pragma once

// The general message manager: typed publish-and-subscribe (the
// application's own messages are in uAppMessaging).

#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <utility>
#include <vector>

// Base of every message sent through the message manager.
class TMessageBase
{
public:
    virtual ~TMessageBase() = default;
};

// A message carrying one value of type T.
template <typename T>
class TMessage : public TMessageBase
{
public:
    explicit TMessage(T AValue) : FValue(std::move(AValue)) {}
    const T& Value() const { return FValue; }

private:
    T FValue;
};

// Typed publish-and-subscribe: a message is delivered synchronously, on the
// sending thread, to every subscriber of its exact class. Unsubscribing during
// delivery (even the running listener itself) is safe.
class TMessageManager
{
public:
    using TSubscriptionId = int;
    using TListener = std::function<void(const void* Sender, const TMessageBase& Msg)>;

    // The application's one manager.
    static TMessageManager& DefaultManager();

    TSubscriptionId SubscribeToMessage(std::type_index MessageClass, TListener Listener);

    template <typename M>
    TSubscriptionId SubscribeToMessage(std::function<void(const void*, const M&)> Listener)
    {
        return SubscribeToMessage(std::type_index(typeid(M)),
                                  [fn = std::move(Listener)](const void* sender, const TMessageBase& msg) {
                                      fn(sender, static_cast<const M&>(msg));
                                  });
    }

    void Unsubscribe(TSubscriptionId Id);

    // Delivers Msg to the current subscribers of its dynamic class.
    void SendMessage(const void* Sender, const TMessageBase& Msg);

    template <typename M, typename... Args>
    void Send(const void* Sender, Args&&... args)
    {
        SendMessage(Sender, M(std::forward<Args>(args)...));
    }

    int SubscriberCount(std::type_index MessageClass) const;

private:
    struct TEntry
    {
        TSubscriptionId Id;
        std::type_index Class;
        TListener Listener;
        bool Active = true;
    };

    mutable std::mutex FLock;
    std::vector<std::shared_ptr<TEntry>> FEntries;
    TSubscriptionId FNextId = 1;
};
