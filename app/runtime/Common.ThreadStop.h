#pragma once

// A stop for whatever waits on this thread (a request to a server) on behalf
// of work that may be given up: the folder picker that was closed, a preview
// that is no longer wanted. The owner of the work sets a scope around it; a
// wait asks Stopped() as it goes and ends at once when it answers true.

#include <functional>

class TThreadStopScope final
{
public:
    // AStopped is asked on this thread, possibly often: keep it cheap.
    explicit TThreadStopScope(std::function<bool()> AStopped);
    ~TThreadStopScope();
    TThreadStopScope(const TThreadStopScope&) = delete;
    TThreadStopScope& operator=(const TThreadStopScope&) = delete;

    // Whether a scope of this thread answers true (scopes nest: any of them).
    static bool Stopped();

private:
    std::function<bool()> FStopped;
    const TThreadStopScope* FOuter;
};
