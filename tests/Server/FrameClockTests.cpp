#include "FrameClock.h"

#include <gtest/gtest.h>
#include <vector>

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

// Hazard: a schedule that restarted from each late pass ran the sync pass less often than its
// interval (frames 5 ms apart turned 30 ms into about 35 ms), so clients got fewer records.
TEST(PassSchedule, PassesKeepTheirCadenceAcrossLateFramesAndAStallBringsNoBurst)
{
    struct Case {
        const char* what;
        uint32_t start;
        std::vector<uint32_t> frames;
        std::vector<bool> due;
    };
    const Case cases[] = {
        {"late frames do not push the next pass back", 1000,
         {1000, 1005, 1030, 1034, 1060, 1065, 1090, 1120}, {true, false, true, false, true, false, true, true}},
        {"a pass 3 ms late keeps the next one on its time", 1000, {1000, 1033, 1060, 1061}, {true, true, true, false}},
        {"a stall of several intervals runs one pass, then the cadence starts from it", 1000,
         {1000, 1200, 1201, 1229, 1230}, {true, true, false, false, true}},
        {"the tick counter wraps", 0xFFFFFFF0u, {0xFFFFFFF0u, 0xFFFFFFFFu, 0x0000000Eu, 0x0000002Cu},
         {true, false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CPassSchedule schedule;
        ASSERT_EQ(c.frames.size(), c.due.size());
        for (size_t frame = 0; frame < c.frames.size(); ++frame)
            EXPECT_EQ(schedule.Due(c.frames[frame], 30), c.due[frame]) << "frame at " << c.frames[frame];
    }
}

TEST(PassSchedule, ARunOfFiveMillisecondFramesGetsExactlyOnePassPerInterval)
{
    CPassSchedule schedule;
    int passes = 0;
    // Frames 7 ms apart for 3 s: a 30 ms schedule runs 100 times (the first at the start).
    for (uint32_t now = 5000; now < 8000; now += 7)
        passes += schedule.Due(now, 30);
    EXPECT_EQ(passes, 100);
}
