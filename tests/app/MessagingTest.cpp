/*
 * Covers the message manager, the open-document request built on it, and the basic calls onto the
 * main thread. Listeners subscribe for a message class and SendMessage runs them before it
 * returns, so the tests can check results right after sending. Listeners capture locals by
 * reference, so a subscription must not outlive them; a local manager ends with its test, but the
 * shared default one needs an explicit Unsubscribe.
 */
#include "Common.MainThread.h"
#include "Common.Messaging.h"
#include "uAppMessaging.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Both classes carry a string. The "ext:" prefix would show up in the list if a TLoadScanMessage
// also reached the other class's listener.
TEST(MessageManager, DeliversOnlyToSubscribersOfTheExactClass)
{
    TMessageManager mm;
    QStringList got;
    mm.SubscribeToMessage<TLoadScanMessage>([&](const void*, const TLoadScanMessage& m) { got << m.Value(); });
    mm.SubscribeToMessage<TExternalStringMessage>(
        [&](const void*, const TExternalStringMessage& m) { got << "ext:" + m.Value(); });
    mm.SendMessage(nullptr, TLoadScanMessage(QStringLiteral("/a.qvlscan")));
    mm.SendMessage(nullptr, TLoadScanMessage(QStringLiteral("/b.qvlscan")));
    EXPECT_EQ(got, (QStringList{"/a.qvlscan", "/b.qvlscan"}));
}

// The first listener removes itself and the one after it while the manager is still going through
// its listeners. A removed listener must be skipped even within the delivery already under way.
TEST(MessageManager, UnsubscribingDuringDeliveryIsSafe)
{
    TMessageManager mm;
    int first = 0, second = 0;
    TMessageManager::TSubscriptionId secondId = 0;
    // Both ids are captured by reference because they get their values only after this lambda is
    // created; they are read later, during the first send.
    TMessageManager::TSubscriptionId firstId = mm.SubscribeToMessage<TFadeNotify>([&](const void*, const TFadeNotify&) {
        ++first;
        mm.Unsubscribe(firstId);
        mm.Unsubscribe(secondId);  // the later listener must not run any more
    });
    secondId = mm.SubscribeToMessage<TFadeNotify>([&](const void*, const TFadeNotify&) { ++second; });
    mm.SendMessage(nullptr, TFadeNotify(true));
    mm.SendMessage(nullptr, TFadeNotify(false));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(mm.SubscriberCount(typeid(TFadeNotify)), 0);
}

// A handler subscribed by typeid receives the base class and finds the real type by dynamic_cast.
// The TLoadScanMessage sent last has no subscriber and must change neither counter.
TEST(MessageManager, OneHandlerForSeveralClassesSeesTheDynamicType)
{
    TMessageManager mm;
    int disables = 0, fades = 0;
    auto handler = [&](const void*, const TMessageBase& m) {
        if (dynamic_cast<const TDisableUiMessage*>(&m))
            ++disables;
        else if (dynamic_cast<const TFadeNotify*>(&m))
            ++fades;
    };
    mm.SubscribeToMessage(typeid(TDisableUiMessage), handler);
    mm.SubscribeToMessage(typeid(TFadeNotify), handler);
    mm.SendMessage(nullptr, TDisableUiMessage(true));
    mm.SendMessage(nullptr, TFadeNotify(true));
    mm.SendMessage(nullptr, TLoadScanMessage(QString()));
    EXPECT_EQ(disables, 1);
    EXPECT_EQ(fades, 1);
}

// The throwing listener subscribes first, so the second one runs only if the manager catches the
// exception and carries on. The sender must not see it either.
TEST(MessageManager, ThrowingListenerDoesNotStopTheOthers)
{
    TMessageManager mm;
    int later = 0;
    mm.SubscribeToMessage<TFadeNotify>([](const void*, const TFadeNotify&) { throw std::runtime_error("boom"); });
    mm.SubscribeToMessage<TFadeNotify>([&](const void*, const TFadeNotify&) { ++later; });
    EXPECT_NO_THROW(mm.SendMessage(nullptr, TFadeNotify(true)));
    EXPECT_EQ(later, 1);
}

TEST(OpenDocument, EachRequestBecomesALoadScanMessageInOrder)
{
    QStringList got;
    auto& mm = TMessageManager::DefaultManager();
    auto id = mm.SubscribeToMessage<TLoadScanMessage>([&](const void*, const TLoadScanMessage& m) { got << m.Value(); });
    // The request is passed on whatever the file extension, so "notes.txt" is announced just like
    // a scan file.
    EXPECT_TRUE(HandleOpenDocumentRequest(QStringLiteral("/x/notes.txt")));
    EXPECT_TRUE(HandleOpenDocumentRequest(QStringLiteral("/x/a.qvlscan")));
    // The default manager outlives this test, while the listener refers to the local list; left
    // subscribed, it would write to a dead object on the next such message.
    mm.Unsubscribe(id);
    EXPECT_EQ(got, (QStringList{"/x/notes.txt", "/x/a.qvlscan"}));
}

// The worker sets its flag only after Synchronize has returned, so once the wait ends the call
// must already have run.
TEST(MainThread, SynchronizeFromAWorkerRunsOnTheMainThreadWhileItWaits)
{
    std::atomic<bool> ranOnMain{false}, workerDone{false};
    std::thread worker([&] {
        Synchronize([&] { ranOnMain = IsMainThread(); });
        workerDone = true;
    });
    // The main thread waits for the worker while keeping its loop going.
    WaitWithEvents([&] { return workerDone.load(); });
    worker.join();
    EXPECT_TRUE(ranOnMain);
}

TEST(MainThread, QueueRunsLaterOnTheMainThread)
{
    bool ran = false;
    Queue([&] { ran = true; });
    // Even when called on the main thread itself, Queue does not run the call on the spot; it has
    // to wait for the next round of events.
    EXPECT_FALSE(ran);
    QCoreApplication::processEvents();
    EXPECT_TRUE(ran);
}
