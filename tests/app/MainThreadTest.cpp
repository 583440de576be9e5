/*
 * Checks the two ways to hand a call to the main thread: Synchronize, which holds the worker until
 * the call has run, and Queue, which returns at once. Both depend on the main thread processing
 * events, so the tests wait with WaitWithEvents instead of blocking. Results are collected in
 * plain variables that the calls change on the main thread, while flags set by the workers are
 * atomic. The last test follows exceptions thrown inside such calls into the log.
 */
#include "Common.AppLog.h"
#include "Common.MainThread.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QString>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace korvane::test;

namespace {

QString LogText(const QString& Folder)
{
    // Commit comes first so that entries still held by the logger are in the files before they are
    // read.
    AppLog().Commit();
    QString text;
    for (const QString& name : QDir(Folder).entryList({"*.log"}, QDir::Files)) {
        const QByteArray bytes = ReadFile(Folder + "/" + name);
        // The log is read as UTF-16, two bytes per unit, hence half the byte count as the length.
        text += QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2);
    }
    return text;
}

} // namespace

// Several workers hand calls over at once; every call runs on the main thread,
// each exactly once, and what a call captured arrives intact (the counter is
// a plain int: only the main thread touches it).
TEST(MainThreadMailbox, CallsFromManyWorkersAllRunOnTheMainThread)
{
    constexpr int kWorkers = 4;
    constexpr int kCalls = 100;
    int synchronised = 0;
    std::vector<QString> queued;
    bool allOnMain = true;
    std::atomic<int> finished{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w)
        workers.emplace_back([&, w] {
            for (int i = 0; i < kCalls; ++i) {
                // Each text is distinct because i stays below 1000: worker 2 gives 2007 for call
                // 7. It is captured by value, since a queued call may run after this loop pass has
                // ended.
                const QString text = QString::number(w * 1000 + i);
                Synchronize([&, text] {
                    allOnMain = allOnMain && IsMainThread();
                    synchronised += text.isEmpty() ? 0 : 1;
                });
                Queue([&, text] {
                    allOnMain = allOnMain && IsMainThread();
                    queued.push_back(text);
                });
            }
            ++finished;
        });
    // Joining first would deadlock: a worker inside Synchronize waits for the main thread, which
    // would be blocked in join.
    WaitWithEvents([&] { return finished.load() == kWorkers; });
    for (std::thread& worker : workers)
        worker.join();
    // Queued calls may still be pending when the workers have ended. Waiting for all 400 also
    // keeps the captured locals alive until the last call has used them.
    WaitWithEvents([&] { return queued.size() == static_cast<size_t>(kWorkers * kCalls); });
    EXPECT_EQ(synchronised, kWorkers * kCalls);
    EXPECT_TRUE(allOnMain);
}

TEST(MainThreadMailbox, QueuedCallsRunInTheOrderTheyWereQueued)
{
    std::vector<int> order;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i)
            Queue([&order, i] { order.push_back(i); });
    });
    // Joining without processing events works here because Queue does not wait for its call to
    // run.
    worker.join();
    WaitWithEvents([&] { return order.size() == 50; });
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

TEST(MainThreadMailbox, AFailingCallIsLoggedAndTheWorkerGoesOn)
{
    const QString folder = MakeTempFolder("log");
    AppLog().Initialize("Korvane", "qvl", folder, 7, TLogLevel::All);
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        Synchronize([] { throw std::runtime_error("broken call"); });
        // Reached only if Synchronize returns normally. An exception passed on to the worker would
        // leave the thread function and end the process.
        returned = true;
    });
    WaitWithEvents([&] { return returned.load(); });
    worker.join();
    // The same failure from a queued call, which runs inside processEvents below and must not
    // throw out of the event loop.
    Queue([] { throw std::runtime_error("broken queued call"); });
    QCoreApplication::processEvents();
    const QString log = LogText(folder);
    EXPECT_TRUE(log.contains("Failed to run a main-thread call")) << log.toStdString();
    EXPECT_TRUE(log.contains("broken call")) << log.toStdString();
    EXPECT_TRUE(log.contains("broken queued call")) << log.toStdString();
}
