#pragma once

// The memory all picture decodes of the process may hold at once. Each
// decode asks for what its picture's declared size says it will need before
// anything is decoded, and waits while the others hold the rest: eight
// workers decoding 1 GB pictures would otherwise hold 8 GB together, each
// within its own limit.
//
// Decodes are served in the order they asked, so a large one is not passed
// over by a stream of small ones for ever.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

class TDecodeBudget final
{
public:
    explicit TDecodeBudget(std::int64_t ACapacity);
    TDecodeBudget(const TDecodeBudget&) = delete;
    TDecodeBudget& operator=(const TDecodeBudget&) = delete;

    // Bytes held until it is destroyed.
    class TReservation final
    {
    public:
        TReservation() = default;
        TReservation(TReservation&& AOther) noexcept;
        TReservation& operator=(TReservation&& AOther) noexcept;
        ~TReservation();
        std::int64_t Bytes() const { return FBytes; }

    private:
        friend class TDecodeBudget;
        TReservation(TDecodeBudget* ABudget, std::int64_t ABytes) : FBudget(ABudget), FBytes(ABytes) {}
        void Release();
        TDecodeBudget* FBudget = nullptr;
        std::int64_t FBytes = 0;
    };

    std::int64_t Capacity() const { return FCapacity; }
    // What the reservations hold now.
    std::int64_t InUse() const;
    // How many ask and wait now.
    int Waiting() const;

    // ABytes (at least 1, at most Capacity()) once they are free and every
    // earlier request has been served. Nothing when AStopped answers true
    // first: it is asked every few milliseconds while the request waits.
    std::optional<TReservation> Reserve(std::int64_t ABytes, const std::function<bool()>& AStopped);

private:
    void Give(std::int64_t ABytes);

    const std::int64_t FCapacity;
    mutable std::mutex FLock;
    std::condition_variable FFreed;
    std::int64_t FInUse = 0;
    std::uint64_t FNextTicket = 0;
    std::list<std::uint64_t> FQueue;  // the tickets of the waiting requests, in order
};

// What the process's decodes share: a quarter of the machine's memory,
// between 256 MiB and 1 GiB.
std::int64_t DefaultDecodeCapacity();

// The process-wide budget (DefaultDecodeCapacity), or the one a test put in
// its place.
TDecodeBudget& DecodeBudget();

// For tests: while alive, DecodeBudget() answers with a budget of ACapacity.
// Not while decodes run.
class TScopedDecodeBudget final
{
public:
    explicit TScopedDecodeBudget(std::int64_t ACapacity);
    ~TScopedDecodeBudget();
    TScopedDecodeBudget(const TScopedDecodeBudget&) = delete;
    TScopedDecodeBudget& operator=(const TScopedDecodeBudget&) = delete;
    TDecodeBudget& Budget() { return *FBudget; }

private:
    std::unique_ptr<TDecodeBudget> FBudget;
    TDecodeBudget* FPrevious;
};
