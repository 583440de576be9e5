/*
 * Runs callbacks on the thread of the Qt application object, either waiting for them or leaving
 * them queued, and lets a thread wait for a condition. Exceptions from the callbacks are logged
 * and go no further. Queued calls need that thread's event loop to run, which WaitWithEvents keeps
 * going while it waits there.
 */
#include "Common.MainThread.h"

#include "Common.AppLog.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
void RunGuarded(const std::function<void()>& Fn)
{
    try {
        Fn();
    } catch (const std::exception& e) {
        AppLog().WriteLogException(QStringLiteral("Failed to run a main-thread call"), e);
    } catch (...) {
        AppLog().WriteLog(QStringLiteral("Failed to run a main-thread call"), TLogLevel::Errors);
    }
}
} // namespace

bool IsMainThread()
{
    auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& Fn)
{
    if (IsMainThread()) {
        RunGuarded(Fn);
        return;
    }
    struct TState { std::mutex Lock; std::condition_variable Done; bool Finished = false; };
    // Shared, because the waiting thread may return while the callback is still inside notify_all.
    auto state = std::make_shared<TState>();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [state, Fn] {
        // Since nothing thrown escapes this call, Finished is set even after a failure and the
        // waiter wakes.
        RunGuarded(Fn);
        std::lock_guard guard(state->Lock);
        state->Finished = true;
        state->Done.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(state->Lock);
    state->Done.wait(lock, [&] { return state->Finished; });
}

void Queue(std::function<void()> Fn)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        RunGuarded(Fn);
        return;
    }
    QMetaObject::invokeMethod(app, [fn = std::move(Fn)] { RunGuarded(fn); }, Qt::QueuedConnection);
}

void WaitWithEvents(const std::function<bool()>& Done, int SleepMs)
{
    const bool pump = QCoreApplication::instance() != nullptr && IsMainThread();
    while (!Done()) {
        if (pump)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, SleepMs);
        // processEvents returns early once no events are pending, so without this pause the loop
        // would spin.
        std::this_thread::sleep_for(std::chrono::milliseconds(pump ? 1 : SleepMs));
    }
}
