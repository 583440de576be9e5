/*
 * Tests a byte budget shared between threads: a reservation takes bytes, blocks while too few are
 * free, and gives them back when it is destroyed or reset. The threaded tests poll Waiting()
 * before each next step, so that a request is known to be queued before the main thread asks
 * again, cancels or releases. The last test checks the bounds of the process-wide budget and its
 * replacement for one scope.
 */
#include "Common.DecodeBudget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Waits (at most 10 s) until Condition holds.
template <typename TCondition>
bool Eventually(TCondition Condition)
{
    for (int i = 0; i < 1000; ++i) {
        if (Condition())
            return true;
        std::this_thread::sleep_for(10ms);
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return Condition();
}

} // namespace

TEST(DecodeBudget, RequestsWaitForWhatIsFreeAndAreServedInTheOrderTheyAsked)
{
    TDecodeBudget budget(100);
    std::optional<TDecodeBudget::TReservation> first = budget.Reserve(60, nullptr);
    ASSERT_TRUE(first);
    std::vector<int> served;
    std::mutex servedLock;
    std::atomic<std::int64_t> most{0};
    auto ask = [&](int Name, std::int64_t Bytes) {
        std::optional<TDecodeBudget::TReservation> held = budget.Reserve(Bytes, nullptr);
        ASSERT_TRUE(held);
        {
            std::lock_guard guard(servedLock);
            served.push_back(Name);
        }
        // Read while held is alive, so the figure includes this thread's own bytes.
        most = std::max(most.load(), budget.InUse());
        std::this_thread::sleep_for(20ms);
    };
    // 95 does not fit beside 60; 10 would, but asked later, waits its turn,
    // and then waits for 95 to be given back, so the order shows.
    std::thread large(ask, 1, 95);
    ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1; }));
    std::thread small(ask, 2, 10);
    ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 2; }));
    // Time for a wrong grant to show: 60 + 10 would fit into 100, so only the queue order holds
    // the second request back.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(served.empty());
    first.reset();
    large.join();
    small.join();
    EXPECT_EQ(served, (std::vector<int>{1, 2}));
    EXPECT_LE(most.load(), 100);
    EXPECT_EQ(budget.InUse(), 0);
}

TEST(DecodeBudget, AWaitThatIsNoLongerWantedEndsWithNothingAndLetsTheNextOneIn)
{
    TDecodeBudget budget(10);
    std::optional<TDecodeBudget::TReservation> all = budget.Reserve(10, nullptr);
    std::atomic<bool> stop{false};
    std::optional<TDecodeBudget::TReservation> stopped;
    // The budget is fully taken, so only the stop condition can end this wait.
    std::thread waiter([&] { stopped = budget.Reserve(5, [&] { return stop.load(); }); });
    ASSERT_TRUE(Eventually([&] { return budget.Waiting() == 1; }));
    const auto asked = std::chrono::steady_clock::now();
    stop = true;
    waiter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
    EXPECT_FALSE(stopped);
    EXPECT_EQ(budget.Waiting(), 0);
    all.reset();
    // A request beyond the whole budget gets the whole budget, never a wait for ever.
    const std::optional<TDecodeBudget::TReservation> more = budget.Reserve(50, nullptr);
    ASSERT_TRUE(more);
    EXPECT_EQ(more->Bytes(), 10);
}

TEST(DecodeBudget, TheProcessShareIsAQuarterOfTheMemoryWithinItsBounds)
{
    const std::int64_t capacity = DefaultDecodeCapacity();
    // The bounds are 256 MiB and 1024 MiB, in bytes.
    EXPECT_GE(capacity, std::int64_t(256) << 20);
    EXPECT_LE(capacity, std::int64_t(1024) << 20);
    {
        const TScopedDecodeBudget scoped(1234);
        EXPECT_EQ(DecodeBudget().Capacity(), 1234);
    }
    EXPECT_EQ(DecodeBudget().Capacity(), capacity);
}
