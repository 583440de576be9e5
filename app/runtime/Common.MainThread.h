#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <type_traits>

// Runs Fn on the main thread and waits for it (directly when already there).
// Exceptions from Fn are caught and logged, never passed to the caller's thread.
void Synchronize(const std::function<void()>& Fn);

// Posts Fn to the main thread's event loop and returns at once.
void Queue(std::function<void()> Fn);

// True on the thread that runs the application's event loop (or when no
// application object exists, since then there is no other main thread).
bool IsMainThread();

// Keeps the main thread's event loop going (user input excluded) until Done
// answers true, checking every SleepMs. On another thread it just sleeps. Any
// main-thread wait for a worker goes through here, so a worker blocked in
// Synchronize can never deadlock it.
void WaitWithEvents(const std::function<bool()>& Done, int SleepMs = 10);

// Runs Fn on a worker thread and answers its result, keeping the main
// thread's event loop going meanwhile (through WaitWithEvents), so that a long
// read never freezes the window. An exception of Fn is caught on the worker
// and raised again here, on the caller's thread. Fn must not touch widgets.
template <class TFn>
std::invoke_result_t<TFn> RunOffMainThread(TFn&& Fn)
{
    if (!IsMainThread())
        return Fn();
    std::future<std::invoke_result_t<TFn>> done = std::async(std::launch::async, std::forward<TFn>(Fn));
    WaitWithEvents([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 1);
    return done.get();
}
