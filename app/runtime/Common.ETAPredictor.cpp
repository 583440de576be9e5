/*
 * Estimates the milliseconds left for a task from progress readings between 0 and 1. Update turns
 * each step into a speed, smooths it with a running average, stores the averages in a ring buffer
 * and divides the remaining progress by their median. The first reading after Reset only sets the
 * starting point, and -1 means that there is no estimate yet. Reset must come before a new task,
 * since all readings share the same fields.
 */
#include "Common.ETAPredictor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace {

constexpr double MinProgressStep = 1e-9;
// In progress per millisecond, like every speed here; anything lower counts as standing still.
constexpr double MinSpeed = 1e-15;
constexpr double SmoothingWeight = 0.1;    // weight of the newest speed
constexpr double StallDecayPerSecond = 0.08;
constexpr int SpeedsBeforeEstimate = 3;
constexpr double MaxStepDown = 0.5;        // an estimate moves by at most half of the last one
constexpr double MaxStepUp = 1.5;

// A steady clock does not jump when the system time is set, so intervals are not distorted.
qint64 SteadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

TETAPredictor::TETAPredictor(TMillisecondClock Clock)
    : FClock(Clock ? std::move(Clock) : TMillisecondClock(SteadyMilliseconds))
{
    Reset();
}

// The zero count makes the next speed start a fresh average, and the estimate of -1 leaves the
// first new one unclamped.
void TETAPredictor::Reset()
{
    FStartTick = FClock();
    FLastTick = 0;
    FLastProgress = 0;
    FEMASpeed = 0;
    FMedianBuf.fill(0);
    FMedianHead = 0;
    FMedianCount = 0;
    FLastETAMs = -1;
    FStarted = false;
}

qint64 TETAPredictor::Elapsed() const
{
    return FClock() - FStartTick;
}

void TETAPredictor::PushSpeed(double Speed)
{
    FMedianBuf[static_cast<std::size_t>(FMedianHead)] = Speed;
    // Once the buffer is full, the head points at the oldest speed, which the next push
    // overwrites.
    FMedianHead = (FMedianHead + 1) % MedianSize;
    if (FMedianCount < MedianSize)
        ++FMedianCount;
}

// With an even count the upper of the two middle values.
double TETAPredictor::MedianSpeed() const
{
    // Sorting a copy keeps the ring's order of arrival. Slots fill from index 0, so the first
    // FMedianCount entries are the valid ones even before the buffer is full.
    std::array<double, MedianSize> sorted = FMedianBuf;
    const auto end = sorted.begin() + FMedianCount;
    std::sort(sorted.begin(), end);
    return sorted[static_cast<std::size_t>(FMedianCount / 2)];
}

double TETAPredictor::Update(double Progress)
{
    // A NaN reading says nothing new: it counts as no progress.
    const double p = std::isnan(Progress) ? FLastProgress : std::clamp(Progress, 0.0, 1.0);
    const qint64 now = Elapsed();

    if (!FStarted) {
        FStarted = true;
        FLastTick = now;
        FLastProgress = p;
        return -1;
    }

    const auto dt = static_cast<double>(now - FLastTick);
    // The stored tick and progress stay as they are, so this step is counted with the next
    // reading.
    if (dt < 0.001)
        return FLastETAMs;  // same millisecond: keep the previous reading

    const double dp = p - FLastProgress;
    if (dp > MinProgressStep) {
        const double speed = dp / dt;
        // The first speed is taken whole, as averaging with 0 would understate it. Later, an
        // average of 0.001 and a speed of 0.002 give 0.0011.
        FEMASpeed = FMedianCount == 0 ? speed : (1 - SmoothingWeight) * FEMASpeed + SmoothingWeight * speed;
        PushSpeed(FEMASpeed);
    } else {
        // A stall of 1000 ms multiplies the speed by exp(-0.08), about 0.92, so the estimate grows
        // gradually.
        FEMASpeed *= std::exp(-StallDecayPerSecond * dt / 1000);
        if (FEMASpeed < MinSpeed)
            FEMASpeed = 0;
        // A stall before any measured speed stores nothing, so zeros do not count towards the
        // three speeds needed.
        if (FMedianCount > 0)
            PushSpeed(FEMASpeed);
    }
    FLastTick = now;
    FLastProgress = p;

    if (FMedianCount < SpeedsBeforeEstimate)
        return -1;

    const double median = MedianSpeed();
    if (median < MinSpeed) {
        FLastETAMs = -1;
        return -1;
    }
    const double rest = 1 - p;
    if (rest <= 0) {
        FLastETAMs = 0;
        return 0;
    }
    const double raw = rest / median;
    // After an estimate of 8000, a raw 20000 is held to 12000 and a raw 1000 to 4000.
    FLastETAMs = FLastETAMs < 0 ? raw : std::clamp(raw, MaxStepDown * FLastETAMs, MaxStepUp * FLastETAMs);
    return FLastETAMs;
}
