#pragma once

#include <QtGlobal>

#include <array>
#include <functional>

// Turns progress readings (0 to 1) into an estimate of the milliseconds left.
// Built to stay calm: an exponentially smoothed speed that decays while no
// progress is made, the median of the last nine speeds, silence until three
// speeds are known, and no estimate moving by more than half of the last one.
// Not thread-safe: one thread feeds it.
class TETAPredictor final
{
public:
    // Milliseconds on a monotonic clock; tests pass their own.
    using TMillisecondClock = std::function<qint64()>;

    explicit TETAPredictor(TMillisecondClock Clock = {});

    void Reset();
    // Takes one reading; answers the estimate in milliseconds, -1 while unknown.
    double Update(double Progress);

    double EstimatedMilliSecondsLeft() const { return FLastETAMs; }

private:
    static constexpr int MedianSize = 9;

    qint64 Elapsed() const;
    void PushSpeed(double Speed);
    double MedianSpeed() const;

    TMillisecondClock FClock;
    qint64 FStartTick = 0;  // the clock at the last reset: the stopwatch's zero
    qint64 FLastTick = 0;
    double FLastProgress = 0;
    double FEMASpeed = 0;
    std::array<double, MedianSize> FMedianBuf{};
    int FMedianHead = 0;
    int FMedianCount = 0;
    double FLastETAMs = -1;
    bool FStarted = false;
};
