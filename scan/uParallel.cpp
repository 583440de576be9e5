#include "uParallel.h"

#include <utility>

namespace Parallel
{
namespace
{
struct TBatchState
{
    int Depth = 0;
    std::uint64_t Number = 0;
    std::uint64_t LastNumber = 0;
    std::vector<std::function<void()>> Ends;
};

thread_local TBatchState Batch;
}

TWorkBatch::TWorkBatch()
{
    if (Batch.Depth++ == 0)
        Batch.Number = ++Batch.LastNumber;
}

TWorkBatch::~TWorkBatch()
{
    if (--Batch.Depth > 0)
        return;
    // Last asked, first run; an end may ask for nothing more.
    std::vector<std::function<void()>> ends;
    ends.swap(Batch.Ends);
    for (auto it = ends.rbegin(); it != ends.rend(); ++it)
        (*it)();
    Batch.Number = 0;
}

std::uint64_t TWorkBatch::Current()
{
    return Batch.Number;
}

bool TWorkBatch::AtEnd(std::function<void()> AEnd)
{
    if (Batch.Depth == 0)
        return false;
    Batch.Ends.push_back(std::move(AEnd));
    return true;
}
}
