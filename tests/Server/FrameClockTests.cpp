#include "FrameClock.h"

#include <gtest/gtest.h>

TEST(FrameClock, StallsAreClampedAndTheRemainderCarriesOver)
{
    CFrameClock clock;
    const uint64_t frequency = 1000000000;
    clock.Reset(0);
    const FrameTimeInfo& stalled = clock.Advance(2 * frequency, frequency);
    EXPECT_DOUBLE_EQ(stalled.m_dFrameTime, 0.0625);
    EXPECT_EQ(stalled.m_uiStepCount, 3u);
    EXPECT_NEAR(clock.GetAccumulator(), 0.0625 - 3.0 / 60.0, 1e-12);

    const FrameTimeInfo& normal = clock.Advance(2 * frequency + frequency / 100, frequency);
    EXPECT_NEAR(normal.m_dFrameTime, 0.01, 1e-12);
    EXPECT_EQ(normal.m_uiStepCount, 1u) << "0.0125 + 0.01 holds one step of 1/60";
}
