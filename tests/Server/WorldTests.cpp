// The world state: the game clock's arithmetic, the minute duration's range, the join sequence's
// world messages, the periodic resend and the messages of script changes.

#include "GameElementTestSupport.h"

#include "World.h"
#include "WorldClock.h"

#include <cmath>
#include <optional>

using namespace GameElementTest;

namespace {

// One clock case: the start day, hour and minute, the change to apply, and the expected result. An
// expected day and hour that are both -1 mean only the ranges are checked, since a day of -1 alone
// is a real result.
struct tClockCase {
    const char* what;
    int32_t day;
    int hour;
    int minute;
    std::function<void(CGameClock&)> change;
    int32_t expectedDay;
    int expectedHour;
    int expectedMinute;
    double expectedMilliminutes;
};

TEST(GameClock, SettersAndStepsCarryIntoTheLargerUnitsWithFloorDivision)
{
    // Worked values: SetMinute(125) at 10:00 carries 2 hours and gives 12:05. SetMinute(-1) at day
    // 0, 00:00 floors to day -1, 23:59. 30 seconds are half a minute, 500 milliminutes. With the
    // default one-second minute, Process(1.0) at 23:59 reaches the next day. With two-second
    // minutes, 0.5 s is a quarter minute, 250 milliminutes.
    const tClockCase cases[] = {
        {"-1 hours is 23:00 of the day before", 5, 0, 0, [](CGameClock& c) { c.SetHour(-1); }, 4, 23, 0, 0},
        {"125 minutes at 10:00", 0, 10, 0, [](CGameClock& c) { c.SetMinute(125); }, 0, 12, 5, 0},
        {"-1 minutes at 00:00", 0, 0, 0, [](CGameClock& c) { c.SetMinute(-1); }, -1, 23, 59, 0},
        {"30 seconds", 0, 0, 0, [](CGameClock& c) { c.SetSecond(30); }, 0, 0, 0, 500},
        {"-1 milliminutes", 2, 0, 0, [](CGameClock& c) { c.SetMilliminutes(-1); }, 1, 23, 59, 999},
        {"48 hours", 0, 0, 0, [](CGameClock& c) { c.SetHour(48); }, 2, 0, 0, 0},
        {"a huge second count does not overflow", 0, 0, 0, [](CGameClock& c) { c.SetSecond(1e300); }, -1, -1, -1, -1},
        {"NaN seconds are midnight", 0, 3, 0, [](CGameClock& c) { c.SetSecond(std::nan("")); }, 0, 3, 0, 0},
        {"one game minute after 23:59", 7, 23, 59, [](CGameClock& c) { c.Process(1.0); }, 8, 0, 0, 0},
        {"60 frames of one second are an hour", 0, 6, 0,
         [](CGameClock& c) {
             for (int frame = 0; frame < 60; ++frame)
                 c.Process(1.0);
         },
         0, 7, 0, 0},
        {"half a second at two seconds a minute", 0, 0, 0,
         [](CGameClock& c) {
             c.SetMinuteDuration(2.0);
             c.Process(0.5);
         },
         0, 0, 0, 250},
    };
    for (const tClockCase& test : cases) {
        SCOPED_TRACE(test.what);
        CGameClock clock;
        clock.SetDay(test.day);
        clock.SetHour(test.hour);
        clock.SetMinute(test.minute);
        test.change(clock);
        // The 1e300 case checks only that hour, minute and milliminutes stay inside their ranges.
        if (test.expectedDay == -1 && test.expectedHour == -1) {
            EXPECT_LT(clock.GetHour(), 24);
            EXPECT_LT(clock.GetMinute(), 60);
            EXPECT_LT(clock.GetMilliminutesExact(), 1000.0);
            continue;
        }
        EXPECT_EQ(clock.GetDay(), test.expectedDay);
        EXPECT_EQ(clock.GetHour(), test.expectedHour);
        EXPECT_EQ(clock.GetMinute(), test.expectedMinute);
        EXPECT_NEAR(clock.GetMilliminutesExact(), test.expectedMilliminutes, 1e-6);
    }
}

TEST(GameClock, SecondsAreTheTruncatedMilliminutesAsSeconds)
{
    CGameClock clock;
    // Uses the default one-second minute.
    clock.Process(0.9999); // 999.9 milliminutes
    EXPECT_EQ(clock.GetMilliminutes(), 999u);
    // Seconds come from the truncated 999 milliminutes: 999 * 60 / 1000 = 59.94, not the 59.994
    // that 999.9 would give.
    EXPECT_NEAR(clock.GetSecond(), 59.94, 1e-9);
}

TEST(GameClock, ANegativeStepIsReportedAndLeavesAValidClock)
{
    CGameClock clock;
    clock.SetMinute(5);
    // The clock does not move back: minute 5 stays and the milliminutes stay non-negative.
    clock.Process(-3.0);
    EXPECT_EQ(clock.GetMinute(), 5);
    EXPECT_GE(clock.GetMilliminutesExact(), 0.0);
}

TEST(GameClock, MinuteDurationsOutsideTheRangeAreRefused)
{
    // Durations go out in milliseconds as four bytes (1.5 s is DC 05 00 00 below). 4294967 s is
    // 4294967000 ms, within an unsigned 32-bit value, while 4294967.5 s is past it. Zero,
    // negative, infinite and NaN durations are refused as well.
    const struct {
        double seconds;
        bool valid;
    } cases[] = {
        {1.0, true},      {0.001, true},       {4294967.0, true}, {4294967.5, false},
        {0.0, false},     {-1.0, false},       {INFINITY, false}, {std::nan(""), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.seconds);
        CGameClock clock;
        EXPECT_EQ(clock.SetMinuteDuration(test.seconds), test.valid);
        // A refused duration leaves the default of 1 s.
        EXPECT_EQ(clock.GetMinuteDuration(), test.valid ? test.seconds : 1.0);
    }
}

struct WorldFixture : GameElementFixture {
    CWorld& World() { return *manager->GetWorld(); }

    CNetMachine* AddGameClient(int32_t slot, int game)
    {
        CNetMachine* client = AddClient(slot);
        client->SetGame(game);
        return client;
    }

    // Collects, in send order, only the five world message ids sent to one peer, and checks that
    // each is low priority, reliable and on channel 0.
    std::vector<std::pair<uint32_t, Bytes>> WorldMessagesTo(NetPeer peer) const
    {
        std::vector<std::pair<uint32_t, Bytes>> messages;
        for (const auto& message : sender.SentTo(peer)) {
            switch (message.id) {
            case MESSAGE_MINUTE_DURATION:
            case MESSAGE_WORLD_CLOCK:
            case MESSAGE_WORLD_WEATHER:
            case MESSAGE_WORLD_TIMER:
            case MESSAGE_WORLD_BRIDGE:
                EXPECT_EQ(message.priority, PACKET_PRIORITY_LOW);
                EXPECT_EQ(message.flags, PACKET_FLAG_RELIABLE);
                EXPECT_EQ(message.channel, 0);
                messages.emplace_back(message.id, message.body);
                break;
            default: break;
            }
        }
        return messages;
    }
};

// Eight little-endian bytes, the form the timer and bridge bodies are compared against.
Bytes U64(uint64_t value)
{
    Bytes bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[i] = uint8_t(value >> (8 * i));
    return bytes;
}

TEST_F(WorldFixture, AJoiningClientHearsDurationClockWeatherTimerAndBridgeInOrder)
{
    // Expected ids in send order: 130 duration, 103 clock, 104 weather, 109 timer, 110 bridge.
    // Time sync off drops the clock, weather sync off drops the weather, and game 2 never gets the
    // bridge.
    const struct {
        const char* what;
        int game;
        bool timeSync;
        bool weatherSync;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"game 1", 1, true, true, {130, 103, 104, 109, 110}},
        {"game 2 has no bridge", 2, true, true, {130, 103, 104, 109}},
        {"time sync off", 1, false, true, {130, 104, 109, 110}},
        {"weather sync off", 2, true, false, {130, 103, 109}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        // Each case starts with no recorded messages and sets the clock and weather again before
        // its client joins.
        sender.sent.clear();
        SetGame(test.game);
        server->GetSettings().m_timeSync = test.timeSync;
        server->GetSettings().m_weatherSync = test.weatherSync;
        World().GetClock().SetMinuteDuration(1.5);
        World().GetClock().SetHour(13);
        World().GetClock().SetMinute(7);
        World().GetClock().SetMilliminutes(42);
        World().SetWeather(4, false);
        CNetMachine* client = AddGameClient(3, test.game);

        World().SyncClient(client);

        std::vector<uint32_t> ids;
        for (const auto& [id, body] : WorldMessagesTo(client->GetPeer())) {
            ids.push_back(id);
            // The duration of 1.5 s is 1500 ms, DC 05 00 00. The clock body is hour 13, minute 7,
            // then 42 and 0 for the milliminutes. The weather's first byte is 1 even though
            // SetWeather was given false.
            switch (id) {
            case 130: EXPECT_EQ(body, (Bytes{0xDC, 0x05, 0, 0})); break;
            case 103: EXPECT_EQ(body, (Bytes{13, 7, 42, 0})); break;
            case 104: EXPECT_EQ(body, (Bytes{1, 4})) << "a joining client hears the weather forced"; break;
            case 109: EXPECT_EQ(body, U64(World().GetTimer())); break;
            case 110: EXPECT_EQ(body, U64(1)); break;
            }
        }
        EXPECT_EQ(ids, test.ids);
    }
}

TEST_F(WorldFixture, TheFramesResendTimerClockAndWeatherOnceTheirTimesPassTenSeconds)
{
    SetGame(2);
    CNetMachine* client = AddGameClient(0, 2);
    World().SetWeather(9, true);
    // Process(0.0) sends the pending weather change, which is then cleared so the counting starts
    // empty.
    World().Process(0.0);
    sender.sent.clear();

    for (int frame = 0; frame < 100; ++frame)
        World().Process(0.1); // a hair under 10 s in doubles
    EXPECT_TRUE(WorldMessagesTo(client->GetPeer()).empty());
    // Two more tenths take the sum past ten seconds. The timer, clock and weather then go in that
    // order, with the weather still forced as set.
    World().Process(0.1);
    World().Process(0.1);
    const auto messages = WorldMessagesTo(client->GetPeer());
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].first, MESSAGE_WORLD_TIMER);
    EXPECT_EQ(messages[1].first, MESSAGE_WORLD_CLOCK);
    EXPECT_EQ(messages[2].first, MESSAGE_WORLD_WEATHER);
    EXPECT_EQ(messages[2].second, (Bytes{1, 9}));

    // The sum restarts: nothing more until another ten seconds.
    sender.sent.clear();
    for (int frame = 0; frame < 90; ++frame)
        World().Process(0.1);
    EXPECT_TRUE(WorldMessagesTo(client->GetPeer()).empty());
}

TEST_F(WorldFixture, ScriptChangesReachEveryClientOfTheGameAtTheNextFrame)
{
    SetGame(1);
    CNetMachine* first = AddGameClient(0, 1);
    CNetMachine* second = AddGameClient(4, 1);
    CNetMachine* otherGame = AddGameClient(5, 2);
    AddClient(6, "Unjoined", false)->SetGame(1);
    sender.sent.clear();

    World().SetWeather(3, false);
    World().GetClock().SetHour(20);
    // SetChanged marks the clock for sending. Nothing goes out until the next Process.
    World().GetClock().SetChanged(true);
    EXPECT_TRUE(sender.sent.empty()) << "changes wait for the frame";
    // The frame sends the clock and then the weather to both game 1 clients; unforced weather 3 is
    // sent as 0, 3.
    World().Process(0.0);
    for (CNetMachine* client : {first, second}) {
        const auto messages = WorldMessagesTo(client->GetPeer());
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].first, MESSAGE_WORLD_CLOCK);
        EXPECT_EQ(messages[0].second[0], 20);
        EXPECT_EQ(messages[1].second, (Bytes{0, 3}));
    }
    EXPECT_TRUE(WorldMessagesTo(otherGame->GetPeer()).empty());

    sender.sent.clear();
    // A new minute duration is sent without waiting for a frame; 0.25 s goes as 250 ms.
    EXPECT_TRUE(World().SetMinuteDuration(0.25));
    EXPECT_EQ(WorldMessagesTo(first->GetPeer()).at(0).second, (Bytes{250, 0, 0, 0})) << "sent at once";
    // Zero is refused and the earlier 0.25 stays.
    EXPECT_FALSE(World().SetMinuteDuration(0.0));
    EXPECT_EQ(World().GetClock().GetMinuteDuration(), 0.25);
}

TEST_F(WorldFixture, TheBridgeGoesOnlyToClientsOfTheFirstGameAndIsNeverZeroWhenEnabled)
{
    SetGame(1);
    CNetMachine* first = AddGameClient(0, 1);
    CNetMachine* second = AddGameClient(1, 2);
    sender.sent.clear();
    // Turning the bridge off and on sends the game 1 client two bridge messages, 0 and then a
    // non-zero value. The game 2 client gets none.
    World().SetSSVBridgeEnabled(false);
    World().SetSSVBridgeEnabled(true);
    EXPECT_TRUE(WorldMessagesTo(second->GetPeer()).empty());
    const auto messages = WorldMessagesTo(first->GetPeer());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].second, U64(0));
    EXPECT_NE(messages[1].second, U64(0));
    EXPECT_TRUE(World().IsBridgeEnabled());
}

TEST_F(WorldFixture, AllClientLoopsStayWithinTheSlotTableWhateverMaxPlayersSays)
{
    // A maxplayers beyond the slot table must not index past it.
    server->GetSettings().m_maxPlayers = 100000;
    SetGame(1);
    CNetMachine* client = AddGameClient(200, 1);
    sender.sent.clear();
    // SyncTimer reaches the client in slot 200 even with a maxplayers far beyond the slot table.
    World().SyncTimer();
    EXPECT_EQ(WorldMessagesTo(client->GetPeer()).size(), 1u);

    // With maxplayers 0, twelve one-second frames, past the ten-second resend, send nothing to
    // that client, so the loops also stop at maxplayers.
    server->GetSettings().m_maxPlayers = 0;
    sender.sent.clear();
    for (int frame = 0; frame < 12; ++frame)
        World().Process(1.0);
    EXPECT_TRUE(WorldMessagesTo(client->GetPeer()).empty());
}

} // namespace
