#include "uParallel.h"

namespace Parallel
{
namespace
{
std::atomic<std::uint64_t> LastBatch{0};
}

TWorkBatch::TWorkBatch() : FNumber(LastBatch.fetch_add(1, std::memory_order_relaxed) + 1) {}

TWorkBatch::~TWorkBatch()
{
    // Newest first: what a later slot holds may lean on an earlier one.
    for (auto it = FSlots.rbegin(); it != FSlots.rend(); ++it)
        it->Free(it->Value);
}
}
