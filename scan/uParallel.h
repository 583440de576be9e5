#pragma once

// Qt's "emit" keyword macro breaks oneTBB's headers.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_sort.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>
#pragma pop_macro("emit")

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace Parallel
{
// A stretch of work that one thread does in one go (the files of one folder,
// a run of list positions), handed to the work it holds. What that work sets
// up once for its items (an open folder, an archive, the small files read at
// once) it keeps in the batch's slots, one per type, made on first use and
// freed when the batch ends, newest first. A batch belongs to the thread that
// made it.
class TWorkBatch
{
public:
    TWorkBatch();
    ~TWorkBatch();
    TWorkBatch(const TWorkBatch&) = delete;
    TWorkBatch& operator=(const TWorkBatch&) = delete;

    // Each batch of the process has a number of its own.
    std::uint64_t Number() const { return FNumber; }

    // The batch's T, value-initialised on first use.
    template <typename T>
    T& Slot()
    {
        if (T* kept = FindSlot<T>())
            return *kept;
        T* made = new T();
        try {
            FSlots.push_back({&SlotTag<T>, made, [](void* AValue) { delete static_cast<T*>(AValue); }});
        } catch (...) {
            delete made;
            throw;
        }
        return *made;
    }

    // The batch's T if it was made, else null.
    template <typename T>
    T* FindSlot() const
    {
        for (const TSlot& slot : FSlots)
            if (slot.Tag == &SlotTag<T>)
                return static_cast<T*>(slot.Value);
        return nullptr;
    }

private:
    template <typename T>
    static constexpr char SlotTag = 0;  // its address names T's slot
    struct TSlot
    {
        const void* Tag;
        void* Value;
        void (*Free)(void*);
    };
    std::uint64_t FNumber;
    std::vector<TSlot> FSlots;
};

// Runs ABody(i) for every i in [0, ACount) with the current task arena's
// concurrency and waits. Each index is its own task, handed to whichever
// worker comes free, so a few costly indexes never pile up on one worker.
// ABody must not throw.
template <typename TBody>
void ForEachIndex(std::size_t ACount, const TBody& ABody)
{
#if defined(__SANITIZE_THREAD__)
    // oneTBB's library is not built with ThreadSanitizer, which then cannot
    // see how work passes to and from its workers and reports races on every
    // loop. Under the tool the same dynamic hand-out runs on plain threads.
    const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    std::atomic<std::size_t> next{0};
    const auto run = [&] {
        for (std::size_t i = next.fetch_add(1); i < ACount; i = next.fetch_add(1))
            ABody(i);
    };
    std::vector<std::thread> threads;
    for (std::size_t w = 1; w < std::min(workers, ACount); ++w)
        threads.emplace_back(run);
    run();
    for (std::thread& thread : threads)
        thread.join();
#else
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, ACount, 1),
        [&](const tbb::blocked_range<std::size_t>& range) {
            for (std::size_t i = range.begin(); i != range.end(); ++i)
                ABody(i);
        },
        tbb::simple_partitioner());
#endif
}

// Runs ABody(begin, end) over [0, ACount) cut into runs of AChunk indexes,
// for loops whose steps are too small to be handed out one by one.
template <typename TBody>
void ForEachChunk(std::size_t ACount, std::size_t AChunk, const TBody& ABody)
{
    ForEachIndex((ACount + AChunk - 1) / AChunk,
                 [&](std::size_t AIndex) { ABody(AIndex * AChunk, std::min(ACount, (AIndex + 1) * AChunk)); });
}

// Runs ABody(i) for every i below ACount on the thread pool, in runs of
// ARunLength consecutive items handed to whichever worker is free (on the
// calling thread alone when they make one run): for loops over a result's
// items, each step too small to hand out by itself. The first exception
// stops the runs not yet begun and is raised again here, on the calling
// thread.
template <typename TBody>
void ForEachItemIn(std::size_t ACount, const TBody& ABody, std::size_t ARunLength = 2048)
{
    if (ACount <= ARunLength) {
        for (std::size_t i = 0; i < ACount; ++i)
            ABody(i);
        return;
    }
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorLock;
    ForEachIndex((ACount + ARunLength - 1) / ARunLength, [&](std::size_t ARun) {
        if (failed.load())
            return;
        try {
            const std::size_t end = std::min(ACount, (ARun + 1) * ARunLength);
            for (std::size_t i = ARun * ARunLength; i < end; ++i)
                ABody(i);
        } catch (...) {
            std::lock_guard lock(errorLock);
            if (!error)
                error = std::current_exception();
            failed.store(true);
        }
    });
    if (error)
        std::rethrow_exception(error);
}

// Sorts with a comparison that is a total order, so the result is the same
// whatever the number of workers. ALess must not throw.
template <typename TIterator, typename TLess>
void SortTotal(TIterator ABegin, TIterator AEnd, const TLess& ALess)
{
#if defined(__SANITIZE_THREAD__)
    // oneTBB is not built for ThreadSanitizer (see above).
    std::sort(ABegin, AEnd, ALess);
#else
    tbb::parallel_sort(ABegin, AEnd, ALess);
#endif
}

// Tasks that may add further tasks while they run, on the current task
// arena's concurrency: Run hands one over (before Wait or from a running
// task), Wait runs them all and returns when none is left. Tasks must not
// throw.
class TTaskGroup
{
public:
    TTaskGroup() = default;
    TTaskGroup(const TTaskGroup&) = delete;
    TTaskGroup& operator=(const TTaskGroup&) = delete;

#if defined(__SANITIZE_THREAD__)
    // The same plain-thread stand-in as in ForEachIndex, with a shared queue.
    void Run(std::function<void()> ATask)
    {
        {
            std::lock_guard lock(FLock);
            FQueue.push_back(std::move(ATask));
        }
        FChanged.notify_one();
    }

    void Wait()
    {
        const auto work = [this] {
            std::unique_lock lock(FLock);
            for (;;) {
                FChanged.wait(lock, [this] { return !FQueue.empty() || FActive == 0; });
                if (FQueue.empty())
                    break;
                std::function<void()> task = std::move(FQueue.front());
                FQueue.pop_front();
                ++FActive;
                lock.unlock();
                task();
                lock.lock();
                --FActive;
                FChanged.notify_all();
            }
            FChanged.notify_all();
        };
        const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        std::vector<std::thread> threads;
        for (std::size_t w = 1; w < workers; ++w)
            threads.emplace_back(work);
        work();
        for (std::thread& thread : threads)
            thread.join();
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    std::deque<std::function<void()>> FQueue;
    std::size_t FActive = 0;
#else
    void Run(std::function<void()> ATask) { FGroup.run(std::move(ATask)); }
    void Wait() { FGroup.wait(); }

private:
    tbb::task_group FGroup;
#endif
};
}
