/*
 * Runs a server's frame loop with no transport, a stepped frame timer and an OnProcess script
 * handler that records the frame time each frame passes to scripts. The tests check how long each
 * frame waits, how the frame time is clamped, and how a stop request, a signal interrupt or a
 * console line ends or feeds the loop. The fixture makes its Context the global one before it
 * builds the server. It clears that pointer only after the server is destroyed.
 */
#include "ServerTestSupport.h"

#include "BaseServer.h"

#include "Engine/Context.h"
#include "Engine/LambdaFunction.h"
#include "Scripting/EventHandlers.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Corvane3D;
using ServerTest::CSteppedFrameTimer;

namespace {

// A server whose count of joined players the test sets.
class CPopulatedServer : public CBaseServer {
public:
    // Returning the test's own count lets a case choose between the idle wait and the busy wait
    // without any player joining.
    size_t GetJoinedPlayerCount() const override { return m_joined; }
    size_t m_joined = 0;
};

// A server without a transport, whose frames record what scripts see of them.
struct LoopFixture : ::testing::Test {
    LoopFixture()
    {
        context.SetConsole(nullptr);
        GGlobal.m_pContext = &context;
        server = std::make_unique<CPopulatedServer>();
        server->SetFrameTimer(timer);
        // When the argument count is not 2, the handler records -1, so a frame that passed no
        // frame time still shows up in frameTimes.
        auto handler = MakeStrong<CLambdaFunction>([this](const CArgumentArray& arguments, CReturnValue*) {
            double frameTime = -1;
            // Argument 0 is the event object, then the frame time.
            if (arguments.GetArrayCount() == 2)
                arguments.GetAt(1)->ToNumber(frameTime);
            frameTimes.push_back(frameTime);
            return true;
        });
        server->GetEventHandlers()->GetEventType("OnProcess")->AddHandler(
            MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    }
    ~LoopFixture() override
    {
        // The server goes first, while the global context it was built against is still set.
        server.reset();
        GGlobal.m_pContext = nullptr;
    }

    // Declared before server, so it is destroyed after the server that was given it.
    CSteppedFrameTimer timer;
    Context context;
    std::unique_ptr<CPopulatedServer> server;
    // One entry per OnProcess event, in the order the frames ran.
    std::vector<double> frameTimes;
};

} // namespace

TEST_F(LoopFixture, FramesWaitAHundredMillisecondsWhileIdleAndFiveWhileSomeoneHasJoined)
{
    struct Case {
        const char* what;
        size_t joined;
        uint32_t wait;
        // What scripts see of every frame after the first: the wait, clamped to 0.0625 s.
        double frameTime;
    };
    // Idle: 100 ms is 0.1 s, which the clamp cuts to 0.0625. With players: 5 ms is 0.005 s, which
    // is under the clamp and passes unchanged.
    const Case cases[] = {
        {"idle: ten frames a second", 0, 100, 0.0625},
        {"with a joined player", 1, 5, 0.005},
        {"with a full server", 127, 5, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server->m_joined = c.joined;
        timer.waits.clear();
        frameTimes.clear();
        // Resetting the clock is why the first frame of each case reports 0 rather than the time
        // left over from the previous case.
        server->ResetFrameClock();
        for (int frame = 0; frame < 10; ++frame)
            ASSERT_TRUE(server->ProcessFrame());
        // Every one of the ten frames waits the same amount, so the wait depends only on the
        // joined count.
        EXPECT_EQ(timer.waits, std::vector<uint32_t>(10, c.wait));
        ASSERT_EQ(frameTimes.size(), 10u);
        EXPECT_EQ(frameTimes[0], 0.0) << "no time passed since the clock was reset";
        for (size_t frame = 1; frame < frameTimes.size(); ++frame)
            EXPECT_NEAR(frameTimes[frame], c.frameTime, 1e-9) << "frame " << frame;
    }
}

TEST_F(LoopFixture, AStallCountsAsOneClampedFrame)
{
    server->ResetFrameClock();
    // A 2000 ms gap would be 2.0 s of frame time. Both the script argument and GetFrameTimeInfo
    // show it cut to 0.0625.
    timer.Pass(2000);
    ASSERT_TRUE(server->ProcessFrame());
    ASSERT_EQ(frameTimes.size(), 1u);
    EXPECT_DOUBLE_EQ(frameTimes[0], 0.0625);
    EXPECT_DOUBLE_EQ(server->GetFrameTimeInfo().m_dFrameTime, 0.0625);
}

TEST_F(LoopFixture, AQuitRequestEndsTheLoopAtTheNextStopCheck)
{
    ASSERT_TRUE(server->ProcessFrame());
    server->RequestStop();
    // The stop check comes before OnProcess is raised, so this call returns false and records
    // nothing.
    EXPECT_FALSE(server->ProcessFrame());
    EXPECT_EQ(frameTimes.size(), 1u) << "the stopping frame does no game work";
    // Reading the flag does not clear it.
    EXPECT_TRUE(server->GetStopFlag().Poll());
}

TEST_F(LoopFixture, AnInterruptRaisedFromASignalHandlerStopsTheLoop)
{
    server->GetStopFlag().SignalFromHandler();
    // The interrupt is raised before any frame has run, and the first frame already stops.
    EXPECT_FALSE(server->ProcessFrame());
}

TEST_F(LoopFixture, ConsoleLinesRunAfterTheFrameAndOverlongOnesAreDropped)
{
    // A 256-character line is dropped, and the empty line stops nothing, so this frame continues.
    server->GetInputQueue().Post(std::string(256, 'q'));
    server->GetInputQueue().Post("");
    ASSERT_TRUE(server->ProcessFrame());
    server->GetInputQueue().Post("QUIT");
    ASSERT_TRUE(server->ProcessFrame()) << "the line runs after this frame's stop check";
    // The QUIT posted before the previous frame took effect after that frame's stop check, so only
    // this frame stops.
    EXPECT_FALSE(server->ProcessFrame());
}
