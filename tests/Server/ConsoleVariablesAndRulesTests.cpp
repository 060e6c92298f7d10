/*
 * Checks two name-keyed stores. Console variables match names regardless of case and keep the
 * spelling they were first created with. Server rules match names exactly and keep their insertion
 * order.
 */
#include "ServerRules.h"

#include "Engine/CVarSystem.h"

#include <gtest/gtest.h>

using namespace Corvane3D;

TEST(ConsoleVariables, NamesMatchWithoutRegardToCaseAndKeepTheirFirstSpelling)
{
    CVarSystem vars;
    EXPECT_EQ(vars.Find("trainers"), nullptr);
    vars.Set("Trainers", "0");
    vars.Set("TRAINERS", "1");
    ASSERT_NE(vars.Find("trainers"), nullptr);
    EXPECT_EQ(vars.Find("trainers")->m_name, "Trainers");
    EXPECT_EQ(vars.Find("trainers")->m_value, "1");
    EXPECT_FALSE(vars.Find("trainers")->m_readOnly);
    EXPECT_EQ(vars.GetCount(), 1u);
    // With the third argument false, Set may only change an existing variable, so an unknown name
    // fails.
    EXPECT_FALSE(vars.Set("other", "x", false)) << "creation not allowed";
}

TEST(ServerRules, RulesKeepTheirOrderAndMatchExactly)
{
    CServerRules rules;
    rules.SetRule("Version", "1.7.3");
    rules.SetRule("mode", "race");
    rules.SetRule("Version", "2.0");
    rules.SetRule("version", "lower");
    ASSERT_EQ(rules.GetRules().size(), 3u);
    // Setting Version again kept its first slot, while the lowercase name was appended as a third
    // rule.
    EXPECT_EQ(rules.GetRules()[0], (CServerRules::tRule{"Version", "2.0"}));
    EXPECT_EQ(rules.GetRules()[2], (CServerRules::tRule{"version", "lower"}));
    EXPECT_EQ(rules.GetRule("missing"), nullptr);
    EXPECT_EQ(*rules.GetRule("mode"), "race");
}
