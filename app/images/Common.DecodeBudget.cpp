/*
 * Counts bytes granted against a fixed capacity and makes callers block until their share fits.
 * Reserve queues a ticket and hands back a move-only reservation, whose destructor returns the
 * bytes through Give and wakes the waiters. One mutex guards both the count and the queue, and a
 * reservation points back at its budget, so the budget must outlive it.
 */
#include "Common.DecodeBudget.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <unistd.h>

namespace {

// How often a waiting request asks whether it is still wanted.
constexpr auto StopPoll = std::chrono::milliseconds(20);

std::atomic<TDecodeBudget*> GOverride{nullptr};

} // namespace

TDecodeBudget::TDecodeBudget(std::int64_t ACapacity) : FCapacity(std::max<std::int64_t>(ACapacity, 1)) {}

std::int64_t TDecodeBudget::InUse() const
{
    std::lock_guard guard(FLock);
    return FInUse;
}

int TDecodeBudget::Waiting() const
{
    std::lock_guard guard(FLock);
    return static_cast<int>(FQueue.size());
}

std::optional<TDecodeBudget::TReservation> TDecodeBudget::Reserve(std::int64_t ABytes,
                                                                 const std::function<bool()>& AStopped)
{
    // A request above the capacity is cut down to it, so it runs alone instead of waiting for
    // ever.
    const std::int64_t bytes = std::clamp<std::int64_t>(ABytes, 1, FCapacity);
    std::unique_lock guard(FLock);
    const auto ticket = FQueue.insert(FQueue.end(), FNextTicket++);
    for (;;) {
        // With capacity 100 and 60 in use, a front request for 50 waits, and a later one for 10
        // waits behind it.
        if (FQueue.begin() == ticket && FInUse + bytes <= FCapacity) {
            FQueue.erase(ticket);
            FInUse += bytes;
            // The next in line may fit beside this one.
            FFreed.notify_all();
            return TReservation(this, bytes);
        }
        // Called with FLock held, so AStopped must not call back into this budget.
        if (AStopped && AStopped()) {
            FQueue.erase(ticket);
            // If this was the front ticket, the next one may fit now.
            FFreed.notify_all();
            return std::nullopt;
        }
        FFreed.wait_for(guard, StopPoll);
    }
}

void TDecodeBudget::Give(std::int64_t ABytes)
{
    {
        std::lock_guard guard(FLock);
        FInUse -= ABytes;
    }
    FFreed.notify_all();
}

// The source is left without a budget, so its destructor gives nothing back.
TDecodeBudget::TReservation::TReservation(TReservation&& AOther) noexcept
    : FBudget(std::exchange(AOther.FBudget, nullptr)), FBytes(std::exchange(AOther.FBytes, 0))
{
}

TDecodeBudget::TReservation& TDecodeBudget::TReservation::operator=(TReservation&& AOther) noexcept
{
    if (this != &AOther) {
        Release();
        FBudget = std::exchange(AOther.FBudget, nullptr);
        FBytes = std::exchange(AOther.FBytes, 0);
    }
    return *this;
}

TDecodeBudget::TReservation::~TReservation()
{
    Release();
}

void TDecodeBudget::TReservation::Release()
{
    if (FBudget)
        FBudget->Give(FBytes);
    FBudget = nullptr;
    FBytes = 0;
}

std::int64_t DefaultDecodeCapacity()
{
    constexpr std::int64_t MiB = std::int64_t(1) << 20;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    // The fallback of 4096 MiB, quartered, gives the upper bound of 1024 MiB.
    const std::int64_t memory = pages > 0 && pageSize > 0 ? std::int64_t(pages) * pageSize : 4096 * MiB;
    return std::clamp<std::int64_t>(memory / 4, 256 * MiB, 1024 * MiB);
}

TDecodeBudget& DecodeBudget()
{
    if (TDecodeBudget* budget = GOverride.load(std::memory_order_acquire))
        return *budget;
    static TDecodeBudget budget(DefaultDecodeCapacity());
    return budget;
}

TScopedDecodeBudget::TScopedDecodeBudget(std::int64_t ACapacity)
    : FBudget(std::make_unique<TDecodeBudget>(ACapacity)),
      FPrevious(GOverride.exchange(FBudget.get(), std::memory_order_acq_rel))
{
}

TScopedDecodeBudget::~TScopedDecodeBudget()
{
    // Runs before FBudget is destroyed; nested scopes must end in reverse order.
    GOverride.store(FPrevious, std::memory_order_release);
}
