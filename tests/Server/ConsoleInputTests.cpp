#include "ConsoleInput.h"

#include "Engine/OS.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

struct ConsoleInputTests : ::testing::Test {
    ConsoleInputTests()
    {
        EXPECT_EQ(pipe(fds), 0);
        queue = std::make_unique<CConsoleInput::InputQueue>();
        input = std::make_unique<CConsoleInput>(*queue, fds[0]);
        running = input->RunningProbe();
    }
    ~ConsoleInputTests() override
    {
        input.reset();
        // The read end stays open until the detached thread has ended.
        WaitUntilEnded();
        CloseWriter();
        close(fds[0]);
    }

    bool WaitUntilEnded()
    {
        for (int i = 0; i < 60 && running(); ++i)
            OS::SleepMilliseconds(50);
        return !running();
    }

    // Reads from a terminal instead of a pipe: there the end of input is a control character,
    // and input may follow it.
    void OpenTerminal()
    {
        input.reset();
        close(fds[0]);
        CloseWriter();
        int controller = -1;
        int terminal = -1;
        ASSERT_EQ(openpty(&controller, &terminal, nullptr, nullptr, nullptr), 0);
        termios modes{};
        ASSERT_EQ(tcgetattr(terminal, &modes), 0);
        modes.c_lflag &= ~tcflag_t(ECHO);
        ASSERT_EQ(tcsetattr(terminal, TCSANOW, &modes), 0);
        fds[0] = terminal;
        fds[1] = controller;
        input = std::make_unique<CConsoleInput>(*queue, fds[0]);
        running = input->RunningProbe();
    }

    void Type(const std::string& text) { ASSERT_EQ(write(fds[1], text.data(), text.size()), ssize_t(text.size())); }
    void CloseWriter()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }

    // Lines posted so far, collected until `count` arrived or five seconds passed.
    std::vector<std::string> Lines(size_t count)
    {
        for (int i = 0; i < 100 && collected.size() < count; ++i) {
            queue->Pump([this](std::string& line) { collected.push_back(line); });
            if (collected.size() < count)
                OS::SleepMilliseconds(50);
        }
        return collected;
    }

    int fds[2] = {-1, -1};
    std::unique_ptr<CConsoleInput::InputQueue> queue;
    std::unique_ptr<CConsoleInput> input;
    std::function<bool()> running;
    std::vector<std::string> collected;
};

} // namespace

TEST_F(ConsoleInputTests, TypedLinesReachTheQueueWholeWithTheirLineFeedInOrder)
{
    ASSERT_TRUE(input->Start());
    Type("start race\n\nsay hel");
    Type("lo\n");
    EXPECT_EQ(Lines(3), (std::vector<std::string>{"start race\n", "\n", "say hello\n"}));
}

TEST_F(ConsoleInputTests, ALineLongerThanTheBufferIsDroppedWholeNotRunInPieces)
{
    ASSERT_TRUE(input->Start());
    const std::string fits(CConsoleInput::LineBufferSize - 2, 'a');
    Type(std::string(CConsoleInput::LineBufferSize * 2 + 10, 'x') + "\n" + "stop race\n" + fits + "\n");
    EXPECT_EQ(Lines(2), (std::vector<std::string>{"stop race\n", fits + "\n"}));
}

TEST_F(ConsoleInputTests, AtTheEndOfInputTheLastLineCountsAndTheThreadReadsWhatComesAfter)
{
    OpenTerminal();
    ASSERT_TRUE(input->Start());
    // The first end-of-file character ends the unfinished line, the second is the end of input.
    Type("last line without feed\x04\x04");
    Type("typed after the end\n");
    EXPECT_EQ(Lines(2), (std::vector<std::string>{"last line without feed", "typed after the end\n"}));
    EXPECT_TRUE(input->IsRunning());
}

TEST_F(ConsoleInputTests, AfterCloseTheThreadNeverTouchesTheQueueAgainAndEnds)
{
    ASSERT_TRUE(input->Start());
    Type("before\n");
    EXPECT_EQ(Lines(1).size(), 1u);
    // Hazard: the detached thread used to post into the queue after shutdown had freed it.
    input.reset();
    queue.reset();
    Type("after close\n");
    EXPECT_TRUE(WaitUntilEnded());
}
