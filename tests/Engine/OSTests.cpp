/*
 * Checks the engine's OS layer: the millisecond time base derived from the performance counter and
 * the global start tick, Signalable events, named CThreadCB threads with stop tokens, and
 * CPumpedEventLoop's ordering. The time-base tests shift g_ullStartTicks to simulate long uptimes
 * and restore it afterwards, because later tests read the same global. Thread names are read back
 * from /proc/self/task, so those checks depend on Linux.
 */
#include "Engine/OS.h"
#include "Engine/Threading.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <vector>

using namespace Corvane3D;

namespace {

// Moves the start tick so that "milliseconds since start" reads `ms` now.
void PretendRunningFor(uint64_t ms)
{
    OS::Initialise();
    // The offset converts ms into counter ticks at g_ullTicksFrequency / 1000 ticks per
    // millisecond; for example, a frequency of 1,000,000,000 gives 1,000,000 ticks per
    // millisecond.
    g_ullStartTicks = OS::GetPerformanceCounter() - ms * (g_ullTicksFrequency / 1000);
}

std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    // Each entry is one thread of this process, and its comm file holds the thread's name; the dot
    // entries are skipped, and an unreadable directory gives an empty list.
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            names.push_back(name);
        }
        closedir(dir);
    }
    return names;
}

} // namespace

TEST(TimeBase, MillisecondsAdvanceWithTheClock)
{
    const uint32_t before = OS::GetTicks();
    OS::SleepMilliseconds(20);
    // TicksSince takes the newer reading first. A 20 ms sleep must show at least 19 ms, which
    // allows for rounding, and well under a second.
    const uint32_t elapsed = OS::TicksSince(OS::GetTicks(), before);
    EXPECT_GE(elapsed, 19u);
    EXPECT_LT(elapsed, 1000u);
}

// Guards the 49.7-day wrap: a schedule started before it must still fire after it.
TEST(TimeBase, SchedulesKeepFiringAcrossTheThirtyTwoBitWrap)
{
    const uint64_t saved = g_ullStartTicks;
    // This puts the clock 30 ms before 2^32 ms, so the 60 ms sleep crosses the point where the
    // 32-bit reading wraps to a small number.
    PretendRunningFor((uint64_t(1) << 32) - 30);
    const uint32_t start = OS::GetTicks();
    EXPECT_GT(start, 0xFFFF0000u);
    // No time has passed yet, so a 50 ms interval has not elapsed.
    EXPECT_FALSE(OS::HasElapsed(start, start, 50));
    OS::SleepMilliseconds(60);
    const uint32_t now = OS::GetTicks();
    EXPECT_LT(now, start) << "the 32-bit reading should have wrapped";
    // HasElapsed must still see 50 ms passed, even though now is numerically below start.
    EXPECT_TRUE(OS::HasElapsed(now, start, 50));
    EXPECT_GE(OS::GetTicks64(), uint64_t(1) << 32);
    g_ullStartTicks = saved;
}

// Guards the 64-bit overflow of (counter - start) * 1000 after ~213 days of nanoseconds.
TEST(TimeBase, LongUptimesDoNotOverflowTheMillisecondConversion)
{
    const uint64_t saved = g_ullStartTicks;
    const uint64_t year = 365ull * 24 * 3600 * 1000;
    PretendRunningFor(year);
    // A year of uptime must read back within one second of the year in milliseconds.
    const uint64_t ms = OS::GetTicks64();
    EXPECT_GE(ms, year);
    EXPECT_LT(ms, year + 1000);
    g_ullStartTicks = saved;
}

TEST(Signalable, ManualResetStaysSignalledAutoResetReadsOnce)
{
    // With manual reset, every Poll sees the signal until Reset; with auto reset, the first Poll
    // consumes it.
    Signalable manual;
    EXPECT_FALSE(manual.Poll());
    manual.Signal();
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(manual.Poll());
    manual.Reset();
    EXPECT_FALSE(manual.Poll());

    Signalable automatic;
    automatic.SetAutoReset(true);
    automatic.Signal();
    EXPECT_TRUE(automatic.Poll());
    EXPECT_FALSE(automatic.Poll());
}

TEST(Signalable, RaiseFromASignalHandlerIsSeenByThePoller)
{
    Signalable stop;
    stop.SignalFromHandler();
    EXPECT_TRUE(stop.IsSignalled());
    EXPECT_TRUE(stop.Poll());
    EXPECT_TRUE(stop.Poll()) << "manual reset: stays raised";
}

TEST(Thread, StartsOnceRunsNamedAndJoins)
{
    Signalable release;
    std::string seenName;
    // The body records the name it sees from inside the thread, then waits for release so the test
    // can look while the thread runs.
    CThreadCB thread("TestWorker", [&](std::stop_token, void*) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        seenName = name;
        while (!release.Poll())
            OS::SleepMilliseconds(1);
        return 7;
    });
    ASSERT_TRUE(thread.Start());
    EXPECT_FALSE(thread.Start()) << "a running thread must not start twice";
    while (!thread.HasStarted())
        OS::SleepMilliseconds(1);
    bool listed = false;
    for (const std::string& name : ThreadNames())
        listed = listed || name == "TestWorker";
    EXPECT_TRUE(listed);
    release.Signal();
    EXPECT_TRUE(thread.Join());
    EXPECT_FALSE(thread.IsRunning());
    EXPECT_EQ(seenName, "TestWorker");
}

// Guards the detach path: the body must not touch the destroyed object when it ends.
TEST(Thread, DestroyingARunningThreadDoesNotBlockOrTouchFreedMemory)
{
    // Shared pointers keep both events alive for the body, which outlives the thread object.
    auto finished = std::make_shared<Signalable>();
    auto release = std::make_shared<Signalable>();
    {
        CThreadCB thread("Detached", [finished, release](std::stop_token, void*) {
            while (!release->Poll())
                OS::SleepMilliseconds(1);
            finished->Signal();
            return 0;
        });
        ASSERT_TRUE(thread.Start());
    }
    // Release comes only after the thread object is destroyed, so the body finishes with no owner
    // left.
    release->Signal();
    for (int i = 0; i < 2000 && !finished->Poll(); ++i)
        OS::SleepMilliseconds(1);
    EXPECT_TRUE(finished->Poll());
    OS::SleepMilliseconds(10); // let the body return through its epilogue
}

TEST(Thread, RequestStopEndsABodyThatPollsItsTokenAndJoinWaitsForIt)
{
    std::atomic<int> rounds{0};
    CThreadCB thread("Stoppable", [&](std::stop_token stop, void* data) {
        while (!stop.stop_requested()) {
            rounds.fetch_add(1);
            OS::SleepMilliseconds(1);
        }
        return *static_cast<int*>(data);
    }, &rounds);
    EXPECT_FALSE(thread.Join()) << "nothing to join before the start";
    ASSERT_TRUE(thread.Start());
    // Guards a name given only after Start returned: whoever looks right away must see it.
    EXPECT_TRUE(thread.HasStarted());
    const std::vector<std::string> names = ThreadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "Stoppable"), names.end());
    while (rounds.load() == 0)
        OS::SleepMilliseconds(1);
    thread.RequestStop();
    EXPECT_TRUE(thread.Join());
    // After Join, HasStarted is false again, which allows the same object to start once more.
    EXPECT_FALSE(thread.HasStarted());
    const int seen = rounds.load();

    // A joined thread object starts again with a fresh token.
    ASSERT_TRUE(thread.Start());
    while (rounds.load() == seen)
        OS::SleepMilliseconds(1);
    thread.RequestStop();
    EXPECT_TRUE(thread.Join());
}

TEST(Thread, DestroyingARunningThreadAsksItsBodyToStop)
{
    auto finished = std::make_shared<Signalable>();
    {
        // This body ends only when its stop token fires, so finishing proves that destruction
        // requested a stop.
        CThreadCB thread("StopOnExit", [finished](std::stop_token stop, void*) {
            while (!stop.stop_requested())
                OS::SleepMilliseconds(1);
            finished->Signal();
            return 0;
        });
        ASSERT_TRUE(thread.Start());
    }
    for (int i = 0; i < 2000 && !finished->Poll(); ++i)
        OS::SleepMilliseconds(1);
    EXPECT_TRUE(finished->Poll());
    OS::SleepMilliseconds(10); // let the body return through its epilogue
}

TEST(PumpedEventLoop, ItemsArriveInPostingOrderAndClearDropsTheRest)
{
    // Move-only items show that the loop carries them through Post and Pump without copying.
    CPumpedEventLoop<std::unique_ptr<std::string>> loop;
    std::vector<std::string> seen;
    auto handler = [&](std::unique_ptr<std::string>& item) { seen.push_back(*item); };
    // Pump returns how many items it handled, so an empty loop gives 0.
    EXPECT_EQ(loop.Pump(handler), 0u);

    CThreadCB producer("Producer", [&](std::stop_token, void*) {
        for (int i = 0; i < 100; ++i)
            loop.Post(std::make_unique<std::string>(std::to_string(i)));
        return 0;
    });
    ASSERT_TRUE(producer.Start());
    // Joining first means all 100 posts are queued before the single Pump.
    producer.Join();
    loop.Pump(handler);
    ASSERT_EQ(seen.size(), 100u);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(seen[i], std::to_string(i));

    loop.Post(std::make_unique<std::string>("never handled"));
    loop.Clear();
    EXPECT_FALSE(loop.HasItems());
    EXPECT_EQ(loop.Pump(handler), 0u);
}
