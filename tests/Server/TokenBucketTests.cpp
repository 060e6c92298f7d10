// The token bucket behind the password and chat throttles.

#include "TokenBucket.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

// Takes tokens at `nowMs` until the bucket refuses; returns how many it gave.
int Drain(CTokenBucket& bucket, const CTokenBucket::tRate& rate, uint64_t nowMs)
{
    int taken = 0;
    // The cap of 1000 keeps a bucket that never refuses from looping forever.
    while (taken < 1000 && bucket.TryTake(rate, nowMs))
        ++taken;
    return taken;
}

struct tLimits {
    double m_burst;
    double m_perSecond;
};

CTokenBucket::tRate Rate(const tLimits& limits)
{
    return CTokenBucket::tRate::From(limits.m_burst, limits.m_perSecond);
}

} // namespace

TEST(CTokenBucket, GivesItsBurstThenWinsTokensBackAtItsRate)
{
    struct Case {
        const char* what;
        tLimits limits;
        uint64_t pauseMs;
        int expectedAfterPause;
    };
    // At 20 per second one token takes 50 ms, so 49 ms gives none and 50 ms gives one. 60 s would
    // earn 1200 tokens, but the burst caps that at 40. At 0.5 per second, 2000 ms earns exactly
    // one token.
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
        const CTokenBucket::tRate rate = Rate(c.limits);
        // A bucket starts full at its creation time, so the first drain returns the whole burst.
        CTokenBucket bucket(rate, 1000);
        EXPECT_EQ(Drain(bucket, rate, 1000), int(c.limits.m_burst)) << c.what;
        EXPECT_EQ(Drain(bucket, rate, 1000 + c.pauseMs), c.expectedAfterPause) << c.what;
    }
}

// Hazard: the refill multiplies the pause by the rate, which overflows after a very long pause.
TEST(CTokenBucket, AHugePauseFillsTheBucketWithoutOverflowing)
{
    const CTokenBucket::tRate rate = Rate({40.0, 20.0});
    CTokenBucket bucket(rate, 0);
    Drain(bucket, rate, 0);
    // A refill from 0 to the largest counter value must stop at the burst of 40.
    EXPECT_EQ(Drain(bucket, rate, std::numeric_limits<uint64_t>::max()), 40);
}

TEST(CTokenBucket, AClockReadingFromThePastGivesNothingBack)
{
    const CTokenBucket::tRate rate = Rate({2.0, 10.0});
    CTokenBucket bucket(rate, 5000);
    Drain(bucket, rate, 5000);
    // Suppose the reading at 100 had moved the clock back. Then 5000 would look like 4.9 s of
    // refill and give a token. Instead, 5100 is 100 ms past 5000, which earns one token at 10 per
    // second.
    EXPECT_FALSE(bucket.TryTake(rate, 100));
    EXPECT_FALSE(bucket.TryTake(rate, 5000)) << "and does not move the clock back";
    EXPECT_TRUE(bucket.TryTake(rate, 5100));
}

TEST(CTokenBucket, ANewBucketIsFullAtItsStart)
{
    const CTokenBucket::tRate rate = Rate({3.0, 1.0});
    CTokenBucket bucket(rate, 0);
    Drain(bucket, rate, 0);
    EXPECT_FALSE(bucket.IsFull(rate));
    // Assigning a new bucket makes it full again, whatever was taken from the old one.
    bucket = CTokenBucket(rate, 10);
    EXPECT_TRUE(bucket.IsFull(rate));
    EXPECT_EQ(Drain(bucket, rate, 10), 3);
}
