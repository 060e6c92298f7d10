// The token bucket behind the password and chat throttles.

#include "TokenBucket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Takes tokens at `nowMs` until the bucket refuses; returns how many it gave.
int Drain(CTokenBucket& bucket, uint64_t nowMs)
{
    int taken = 0;
    while (taken < 1000 && bucket.TryTake(nowMs))
        ++taken;
    return taken;
}

} // namespace

TEST(CTokenBucket, GivesItsBurstThenWinsTokensBackAtItsRate)
{
    struct Case {
        const char* what;
        CTokenBucket::tLimits limits;
        uint64_t pauseMs;
        int expectedAfterPause;
    };
    const Case cases[] = {
        {"no time passes", {40.0, 20.0}, 0, 0},
        {"less than one token's time", {40.0, 20.0}, 49, 0},
        {"exactly one token's time", {40.0, 20.0}, 50, 1},
        {"one second", {40.0, 20.0}, 1000, 20},
        {"never more than the burst", {40.0, 20.0}, 60000, 40},
        {"fractional rates add up exactly", {3.0, 0.5}, 2000, 1},
        {"a bucket without a rate never refills", {2.0, 0.0}, 1000000, 0},
    };
    for (const Case& c : cases) {
        CTokenBucket bucket(c.limits, 1000);
        EXPECT_EQ(Drain(bucket, 1000), int(c.limits.m_burst)) << c.what;
        EXPECT_EQ(Drain(bucket, 1000 + c.pauseMs), c.expectedAfterPause) << c.what;
    }
}

// Hazard: the refill multiplies the pause by the rate, which overflows after a very long pause.
TEST(CTokenBucket, AHugePauseFillsTheBucketWithoutOverflowing)
{
    CTokenBucket bucket({40.0, 20.0}, 0);
    Drain(bucket, 0);
    EXPECT_EQ(Drain(bucket, std::numeric_limits<uint64_t>::max()), 40);
}

TEST(CTokenBucket, AClockReadingFromThePastGivesNothingBack)
{
    CTokenBucket bucket({2.0, 10.0}, 5000);
    Drain(bucket, 5000);
    EXPECT_FALSE(bucket.TryTake(100));
    EXPECT_FALSE(bucket.TryTake(5000)) << "and does not move the clock back";
    EXPECT_TRUE(bucket.TryTake(5100));
}

TEST(CTokenBucket, ResetFillsTheBucketAtTheGivenTime)
{
    CTokenBucket bucket({3.0, 1.0}, 0);
    Drain(bucket, 0);
    EXPECT_FALSE(bucket.IsFull(0));
    bucket.Reset(10);
    EXPECT_TRUE(bucket.IsFull(10));
    EXPECT_EQ(Drain(bucket, 10), 3);
}
