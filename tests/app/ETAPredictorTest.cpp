#include "Common.ETAPredictor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A predictor on a clock the test moves by hand.
class ETAPredictor : public ::testing::Test
{
protected:
    qint64 FNow = 1000000;
    TETAPredictor FPredictor{[this] { return FNow; }};

    double At(qint64 Ms, double Progress)
    {
        FNow = 1000000 + Ms;
        return FPredictor.Update(Progress);
    }

    // Readings every 100 ms, 0.1 progress apart from 0 to 0.3: speed 0.001/ms.
    double SteadyStart()
    {
        At(0, 0.0);
        At(100, 0.1);
        At(200, 0.2);
        return At(300, 0.3);
    }
};

} // namespace

TEST_F(ETAPredictor, SaysNothingUntilThreeSpeedsAreKnown)
{
    EXPECT_EQ(At(0, 0.0), -1);
    EXPECT_EQ(At(100, 0.1), -1);
    EXPECT_EQ(At(200, 0.2), -1);
    EXPECT_DOUBLE_EQ(At(300, 0.3), 700);
    EXPECT_DOUBLE_EQ(FPredictor.EstimatedMilliSecondsLeft(), 700);
}

TEST_F(ETAPredictor, ResetStartsOverFromTheResetTime)
{
    SteadyStart();
    FNow = 5000000;
    FPredictor.Reset();
    EXPECT_EQ(FPredictor.EstimatedMilliSecondsLeft(), -1);
    EXPECT_EQ(FPredictor.Update(0.5), -1);
    FNow += 100;
    EXPECT_EQ(FPredictor.Update(0.6), -1);
    FNow += 100;
    EXPECT_EQ(FPredictor.Update(0.7), -1);
    FNow += 100;
    EXPECT_DOUBLE_EQ(FPredictor.Update(0.8), 200);
}

TEST_F(ETAPredictor, ReadingInTheSameMillisecondChangesNothing)
{
    ASSERT_DOUBLE_EQ(SteadyStart(), 700);
    EXPECT_DOUBLE_EQ(At(300, 0.35), 700);
    // The reading at 0.35 was dropped: the speed comes from 0.3 to 0.4.
    EXPECT_DOUBLE_EQ(At(400, 0.4), 600);
    // So was the first pair of a reading repeated at once.
    EXPECT_DOUBLE_EQ(At(400, 0.9), 600);
}

TEST_F(ETAPredictor, CompletionGivesZeroAndTheClampHoldsIt)
{
    SteadyStart();
    EXPECT_EQ(At(400, 1.5), 0);  // clamped to 1: nothing left
    EXPECT_EQ(FPredictor.EstimatedMilliSecondsLeft(), 0);
    // Progress falling back counts as a stall; the estimate stays pinned at 0.
    EXPECT_EQ(At(500, 0.5), 0);
    EXPECT_EQ(At(600, 0.6), 0);
}

TEST_F(ETAPredictor, LongStallMakesTheEstimateUnknownAndTheNextOneUnclamped)
{
    SteadyStart();
    // 400 s without progress decays the smoothed speed to nothing (e^-32).
    At(400300, 0.3);
    At(800300, 0.3);
    At(1200300, 0.3);
    // Ring now: three speeds of 0.001 and four of 0; the median is 0.
    EXPECT_EQ(At(1600300, 0.3), -1);
    EXPECT_EQ(FPredictor.EstimatedMilliSecondsLeft(), -1);

    // Progress again at 0.001/ms: smoothed 0.9 x 0 + 0.1 x 0.001 = 0.0001,
    // which is the median of the eight speeds; taken without a clamp.
    EXPECT_DOUBLE_EQ(At(1600400, 0.4), 0.6 / 0.0001);
}

TEST_F(ETAPredictor, ShortStallDecaysTheSpeedByEightPercentPerSecond)
{
    At(0, 0.0);
    At(1000, 0.1);
    At(2000, 0.2);
    ASSERT_DOUBLE_EQ(At(3000, 0.3), 7000);  // 0.7 left at 1e-4 per ms
    // Each stalled second pushes the speed times e^-0.08. The median (upper
    // middle) stays 1e-4 until the decayed speeds are the majority.
    EXPECT_DOUBLE_EQ(At(4000, 0.3), 7000);
    EXPECT_DOUBLE_EQ(At(5000, 0.3), 7000);
    EXPECT_DOUBLE_EQ(At(6000, 0.3), 7000);
    const double once = 1e-4 * std::exp(-0.08);
    const double twice = once * std::exp(-0.08);
    EXPECT_NEAR(At(7000, 0.3), 0.7 / once, 1e-6);   // median: the speed decayed once
    EXPECT_NEAR(At(8000, 0.3), 0.7 / once, 1e-6);
    EXPECT_NEAR(At(9000, 0.3), 0.7 / twice, 1e-6);  // ring full: nine speeds
}

TEST_F(ETAPredictor, SuddenSpeedChangesMoveTheEstimateByAtMostHalf)
{
    ASSERT_DOUBLE_EQ(SteadyStart(), 700);
    // Nearly all of the rest done in one reading: the raw estimate collapses,
    // the reported one halves.
    EXPECT_DOUBLE_EQ(At(400, 0.99), 350);

    // A full ring of one speed, then long stalls: once the decayed speeds
    // hold the median, the raw estimate leaps; the reported one grows by half.
    FPredictor.Reset();
    qint64 t = 0;
    for (int i = 0; i <= 10; ++i, t += 100)
        At(t, 0.01 * i);
    std::vector<double> estimates{FPredictor.EstimatedMilliSecondsLeft()};
    for (int i = 0; i < 8; ++i, t += 100000)
        estimates.push_back(At(t, 0.1));
    bool clampedUp = false;
    for (std::size_t i = 1; i < estimates.size(); ++i) {
        ASSERT_GT(estimates[i - 1], 0);
        EXPECT_LE(estimates[i], 1.5 * estimates[i - 1]) << i;
        EXPECT_GE(estimates[i], estimates[i - 1]) << i;
        clampedUp = clampedUp || estimates[i] == 1.5 * estimates[i - 1];
    }
    EXPECT_TRUE(clampedUp);
}

TEST(ETAPredictorClock, DefaultClockWorksWithoutInjection)
{
    TETAPredictor predictor;
    EXPECT_EQ(predictor.Update(0.1), -1);
    EXPECT_EQ(predictor.EstimatedMilliSecondsLeft(), -1);
}

TEST_F(ETAPredictor, NaNReadingCountsAsNoProgress)
{
    SteadyStart();
    EXPECT_DOUBLE_EQ(At(400, std::nan("")), 700);
    EXPECT_DOUBLE_EQ(At(500, 0.4), 600);
}
