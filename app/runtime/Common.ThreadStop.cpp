/*
 * Chains each thread's live scopes from Innermost outwards through FOuter, so scopes must end in
 * reverse order of creation.
 */
#include "Common.ThreadStop.h"

#include <utility>

namespace {

thread_local const TThreadStopScope* Innermost = nullptr;

} // namespace

TThreadStopScope::TThreadStopScope(std::function<bool()> AStopped)
    : FStopped(std::move(AStopped)), FOuter(std::exchange(Innermost, this))
{
}

TThreadStopScope::~TThreadStopScope()
{
    Innermost = FOuter;
}

bool TThreadStopScope::Stopped()
{
    // A scope with an empty function is passed over, not called.
    for (const TThreadStopScope* scope = Innermost; scope != nullptr; scope = scope->FOuter)
        if (scope->FStopped && scope->FStopped())
            return true;
    return false;
}
