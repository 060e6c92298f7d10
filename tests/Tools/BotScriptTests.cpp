/*
 * Drives CBotScript one line at a time against a session that never connects and a line log filled
 * by hand, checking expect matching and timeouts, error texts, skipped lines, quit, and commands
 * that wait for a join.
 */
#include "BotScript.h"

#include <gtest/gtest.h>

#include <thread>

using namespace Corvane3D::Bots;
using eStep = CBotScript::eStep;

namespace {

struct BotScriptTest : ::testing::Test {
    // Default settings and no printer; the session is never connected, so commands that need a
    // join can only wait.
    CBotSession session{tSessionSettings{}, nullptr};
    CLineLog log;
    // The 50 ms expect timeout keeps the failing expect short.
    CBotScript script{session, log, std::chrono::milliseconds(50)};

    // Calls Step on the same line until it stops returning WAITING, sleeping 1 ms between calls so
    // that an expect timeout can run out.
    eStep Run(const std::string& line, std::string& error)
    {
        eStep step = script.Step(line, error);
        while (step == eStep::WAITING) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            step = script.Step(line, error);
        }
        return step;
    }
};

} // namespace

TEST_F(BotScriptTest, ExpectConsumesLinesUpToTheMatchAndFailsWhenNoneComes)
{
    log.Add("chat: one");
    log.Add("chat: two");
    log.Add("chat: three");
    std::string error;
    // The first line matching ^chat: t is "chat: two", so both "chat: one" and "chat: two" are
    // consumed.
    EXPECT_EQ(Run("expect ^chat: t", error), eStep::NEXT);
    // "two" matched and went with "one"; "three" is left for the next expect.
    EXPECT_EQ(Run("expect two", error), eStep::FAILED);
    EXPECT_EQ(error, "expected a line matching: two");
    EXPECT_EQ(Run("expect three$", error), eStep::NEXT);
}

TEST_F(BotScriptTest, LinesThatCannotRunFailWithAReason)
{
    const struct {
        const char* line;
        const char* error;
    } cases[] = {
        {"dance", "unknown command: dance"},
        {"wait soon", "wait takes a number of milliseconds"},
        {"wait -5", "wait takes a number of milliseconds"},
        {"expect", "expect takes a regular expression"},
        {"expect (", "bad regular expression: ("},
    };
    for (const auto& test : cases) {
        std::string error;
        EXPECT_EQ(Run(test.line, error), eStep::FAILED) << test.line;
        // rfind at position 0 checks that the error starts with the expected text, which leaves
        // room for more detail after it.
        EXPECT_EQ(error.rfind(test.error, 0), 0u) << error;
    }
}

TEST_F(BotScriptTest, CommentsAndBlankLinesAreSkippedAndQuitEndsTheScript)
{
    std::string error;
    EXPECT_EQ(Run("# a comment", error), eStep::NEXT);
    EXPECT_EQ(Run("   ", error), eStep::NEXT);
    EXPECT_EQ(Run("wait 0", error), eStep::NEXT);
    EXPECT_EQ(Run("quit", error), eStep::QUIT);
}

TEST_F(BotScriptTest, ServerCommandsWaitForTheJoinAndFailWhenTheConnectionEnds)
{
    std::string error;
    // Step is called directly because the session never joins, so a Run loop on this line would
    // see WAITING again and again.
    EXPECT_EQ(script.Step("say hello", error), eStep::WAITING);
    session.OnDisconnected(13);
    EXPECT_EQ(script.Step("say hello", error), eStep::FAILED);
    EXPECT_EQ(error, "not joined: say hello");
}
