/*
 * Checks CBanList, which keys bans by their exact address text and takes the current time with
 * each call. Ban takes a length and a start time, and a length of 0 bans for good. An expired ban
 * is dropped by the IsBanned call that finds it over, and banning a listed address replaces its
 * entry.
 */
#include "BanList.h"

#include <gtest/gtest.h>

TEST(BanList, TimedBansEndAndAreRemovedByTheFirstLookAfterwards)
{
    CBanList bans;
    // Starting at 1000 for 5000 gives an end of 6000: banned at 5999, free from 6000 on.
    bans.Ban("1.2.3.4", 5000, 1000);
    EXPECT_TRUE(bans.IsBanned("1.2.3.4", 5999));
    EXPECT_FALSE(bans.IsBanned("1.2.3.4:22000", 2000)) << "texts match exactly";
    EXPECT_FALSE(bans.IsBanned("1.2.3.4", 6000));
    // The look at 6000 removed the entry, so the count is 0 and Unban finds nothing.
    EXPECT_EQ(bans.GetCount(), 0u);
    EXPECT_FALSE(bans.Unban("1.2.3.4"));
}

TEST(BanList, ANewBanReplacesTheOldOneAndUnbanReportsRemoval)
{
    CBanList bans;
    bans.Ban("10.0.0.1", 0, 100);
    EXPECT_TRUE(bans.IsBanned("10.0.0.1", uint64_t(1) << 40)) << "permanent";
    bans.Ban("10.0.0.1", 1000, 100);
    EXPECT_FALSE(bans.IsBanned("10.0.0.1", 1100)) << "the permanent ban was replaced";
    bans.Ban("10.0.0.2", 1000, 100);
    EXPECT_TRUE(bans.Unban("10.0.0.2"));
    EXPECT_FALSE(bans.Unban("10.0.0.2"));
    bans.Ban("a", 0);
    bans.Ban("b", 0);
    bans.UnbanAll();
    EXPECT_EQ(bans.GetCount(), 0u);
}

// Guards the 32-bit clock: a ban started near the wrap must not end at once or become permanent.
TEST(BanList, BansStartedNearTheThirtyTwoBitWrapRunTheirFullLength)
{
    CBanList bans;
    const uint64_t nearWrap = 0xFFFFFF00ull;
    // The end, 0xFFFFFF00 + 4000000000, lies past 2^32; the three checks show it is neither
    // wrapped to a small value nor lost.
    bans.Ban("5.6.7.8", 4000000000u, nearWrap);
    EXPECT_TRUE(bans.IsBanned("5.6.7.8", nearWrap + 1000));
    EXPECT_TRUE(bans.IsBanned("5.6.7.8", nearWrap + 3999999999ull));
    EXPECT_FALSE(bans.IsBanned("5.6.7.8", nearWrap + 4000000000ull));
}
