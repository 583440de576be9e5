#include "Common.MainThread.h"

#include "Common.Guard.h"

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

void RunGuarded(const std::function<void()>& Fn)
{
    Guarded("Failed to run a main-thread call", Fn, TOtherThrow::LoggedPlain);
}

// A worker waiting in Synchronize for its call to finish.
struct TCompletion
{
    std::mutex Lock;
    std::condition_variable Done;
    bool Finished = false;
};

struct TJob
{
    std::function<void()> Fn;
    std::shared_ptr<TCompletion> Completion;   // null for Queue
};

// The calls waiting for the main thread. The hand-over between threads goes
// through this plain mutex rather than through the closure of a posted Qt
// event: Qt's own locking is invisible to ThreadSanitizer, ours is not, and
// the job (the caller's function and whatever it captured) is the data that
// crosses threads.
struct TMailbox
{
    std::mutex Lock;
    std::deque<TJob> Jobs;
};

TMailbox& Mailbox()
{
    static TMailbox mailbox;
    return mailbox;
}

// Runs the oldest waiting job: one per wake-up event, as a posted call would.
void RunNextJob()
{
    TJob job;
    {
        std::lock_guard guard(Mailbox().Lock);
        if (Mailbox().Jobs.empty())
            return;
        job = std::move(Mailbox().Jobs.front());
        Mailbox().Jobs.pop_front();
    }
    RunGuarded(job.Fn);
    if (job.Completion) {
        std::lock_guard guard(job.Completion->Lock);
        job.Completion->Finished = true;
        job.Completion->Done.notify_all();
    }
}

const QEvent::Type WakeEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Lives on the main thread; each wake-up event it receives runs one job.
class TMailboxReceiver final : public QObject
{
protected:
    void customEvent(QEvent* Event) override
    {
        if (Event->type() == WakeEvent)
            RunNextJob();
    }
};

QObject* Receiver(QCoreApplication* App)
{
    // Created once, on whichever thread asks first, and handed to the main
    // thread; kept until the process ends.
    static QObject* receiver = [App] {
        auto* object = new TMailboxReceiver;
        object->moveToThread(App->thread());
        return object;
    }();
    return receiver;
}

void Post(QCoreApplication* App, TJob Job)
{
    {
        std::lock_guard guard(Mailbox().Lock);
        Mailbox().Jobs.push_back(std::move(Job));
    }
    QCoreApplication::postEvent(Receiver(App), new QEvent(WakeEvent));
}

} // namespace

bool IsMainThread()
{
    auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void Synchronize(const std::function<void()>& Fn)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr || QThread::currentThread() == app->thread()) {
        RunGuarded(Fn);
        return;
    }
    auto completion = std::make_shared<TCompletion>();
    Post(app, TJob{Fn, completion});
    std::unique_lock lock(completion->Lock);
    completion->Done.wait(lock, [&] { return completion->Finished; });
}

void Queue(std::function<void()> Fn)
{
    auto* app = QCoreApplication::instance();
    if (app == nullptr) {
        RunGuarded(Fn);
        return;
    }
    Post(app, TJob{std::move(Fn), nullptr});
}

void WaitWithEvents(const std::function<bool()>& Done, int SleepMs)
{
    const bool pump = QCoreApplication::instance() != nullptr && IsMainThread();
    while (!Done()) {
        if (pump)
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, SleepMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(pump ? 1 : SleepMs));
    }
}
