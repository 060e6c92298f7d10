// The connection lifecycle driven through the message handlers with a recording transport:
// join checks, acceptance, the anticheat gate, ready, quit and departure.

#include "ServerTestSupport.h"

#include "PasswordThrottle.h"
#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/FileSystem.h"
#include "Engine/LambdaFunction.h"
#include "Engine/MD5Hash.h"
#include "Multiplayer/DisconnectReason.h"
#include "Scripting/CommandHandlers.h"
#include "Scripting/EventHandlers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace ServerTest;

TEST_F(ConnectionFixture, EachJoinCheckRefusesWithItsLogLineAndReason)
{
    // setup runs against the fresh fixture before the request is sent. line is the exact warning
    // expected in the log, and reason is what DisconnectReasonOf must report for the peer.
    struct Case {
        const char* what;
        std::function<void(ConnectionFixture&)> setup;
        tJoin join;
        std::string line;
        uint32_t reason;
    };
    // Builds a request that differs from the default only in its nickname, so each case below
    // changes a single field and every other field keeps the value the accepting test shows is let
    // through.
    auto named = [](std::string name) {
        tJoin join;
        join.nickname = std::move(name);
        return join;
    };
    tJoin network = named("Ann");
    // Only the network version differs here; the expected line shows the value the peer sent in
    // parentheses, "(1)".
    network.networkVersion = 1;
    tJoin old = named("Ann");
    old.version[0] = 0;
    // The major part is 0 while the later parts are all 9. The case expects the large later parts
    // not to lift a lower major part over the minimum.
    old.version[1] = old.version[2] = old.version[3] = 9;
    tJoin wrongPassword = named("Ann");
    wrongPassword.password = "guess";
    tJoin wrongGame = named("Zed");
    wrongGame.game = 3;
    tJoin nulLed = named("");
    // rawName supplies the name bytes put on the wire while nickname stays empty. Building the
    // string with an explicit length of 4 keeps the leading NUL and the "abc" after it; a plain
    // literal would stop at the NUL.
    nulLed.rawName = std::string("\0abc", 4);
    tJoin lineFeed = named("Eve\nCONNECT: fake");
    // Shared setup for cases that need nothing beyond the fresh server.
    auto none = [](ConnectionFixture&) {};

    // The refusal line names the address for the checks that run before the nickname is accepted
    // and names the nickname for the later ones (wrong game, name in use, server full). The cases
    // therefore also pin down the order in which the checks run.
    const Case cases[] = {
        {"a banned address", [](ConnectionFixture& f) { f.server->GetBanList().Ban("127.0.0.1", 0); }, named("Ann"),
         "CONNECT: 127.0.0.1 revoked connection [BANNED]", DISCONNECT_BANNED},
        {"another network version", none, network, "CONNECT: 127.0.0.1 (1) revoked connection [UNSUPPORTED CLIENT]",
         DISCONNECT_UNSUPPORTEDCLIENT},
        {"a client version below the minimum", none, old, "CONNECT: 127.0.0.1 revoked connection [UNSUPPORTED CLIENT]",
         DISCONNECT_UNSUPPORTEDCLIENT},
        {"a wrong password",
         [](ConnectionFixture& f) { f.server->GetSettings().m_password = CStoredPassword::Make("secret", 4); },
         wrongPassword, "CONNECT: 127.0.0.1 revoked connection [WRONG PASSWORD]", DISCONNECT_WRONGPASSWORD},
        {"an empty nickname", none, named(""), "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]",
         DISCONNECT_INVALIDNICKNAME},
        {"a nickname of 32 bytes", none, named(std::string(32, 'n')),
         "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]", DISCONNECT_INVALIDNICKNAME},
        {"a nickname that begins with NUL", none, nulLed, "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]",
         DISCONNECT_INVALIDNICKNAME},
        // Hazard: a line feed in a nickname would forge log lines.
        {"a nickname with a control character", none, lineFeed,
         "CONNECT: 127.0.0.1 revoked connection [INVALID NICKNAME]", DISCONNECT_INVALIDNICKNAME},
        {"another game", none, wrongGame, "CONNECT: Zed revoked connection [WRONG GAME]",
         DISCONNECT_UNSUPPORTEDENGINE},
        {"a nickname taken in another case", [](ConnectionFixture& f) { f.Join("ann"); }, named("ANN"),
         "CONNECT: ANN revoked connection [NICKNAME IN USE]", DISCONNECT_NICKNAMEINUSE},
        {"the console's name", none, named("console"), "CONNECT: console revoked connection [NICKNAME IN USE]",
         DISCONNECT_NICKNAMEINUSE},
        {"a full server",
         [](ConnectionFixture& f) {
             // With room for a single player and "First" already joined, the next request meets
             // the full-server check.
             f.server->GetSettings().m_maxPlayers = 1;
             f.Join("First");
         },
         named("Second"), "CONNECT: Second revoked connection [SERVER FULL]", DISCONNECT_FULL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case relies on Reset to start from a fresh server, so a ban, password or joined
        // player from one case does not decide the next.
        Reset();
        c.setup(*this);
        // Captured after setup, because some setups join a player themselves; the check is then
        // that the refusal adds nobody, not that the count is zero.
        const size_t clientsBefore = server->GetPlayerCount();
        const NetPeer peer = Join(c.join);
        EXPECT_EQ(DisconnectReasonOf(peer), c.reason);
        EXPECT_TRUE(Logged(LOG_WARN, c.line)) << "missing: " << c.line;
        EXPECT_EQ(ClientOf(peer), nullptr);
        EXPECT_EQ(server->GetPlayerCount(), clientsBefore);
        // A refused peer gets no message at all; the disconnect reason is its only answer.
        EXPECT_TRUE(sender.SentTo(peer).empty());
    }
}

// The counterpart of the refusal table: each case sits exactly on the accepting side of one check,
// and the peer must keep a client whose name is the nickname sent, byte for byte.
TEST_F(ConnectionFixture, JoinsAtTheLimitsOfEachCheckAreAccepted)
{
    struct Case {
        const char* what;
        std::function<void(ConnectionFixture&)> setup;
        tJoin join;
    };
    tJoin equal;
    equal.version[0] = 1;
    equal.version[1] = 5;
    tJoin newer;
    newer.version[0] = 2;
    newer.version[1] = 0;
    tJoin longest;
    longest.nickname = std::string(31, 'x');
    tJoin anyPassword;
    anyPassword.password = "whatever";
    tJoin highBit;
    // Bytes with the high bit set must pass, unlike the line feed and the leading NUL the refusal
    // table rejects.
    highBit.nickname = "J\xC3\xBCrgen";
    const uint32_t minimum[4] = {1, 5, 0, 0};
    auto raiseMinimum = [minimum](ConnectionFixture& f) {
        // m_minClientVersion is a four-part array filled in place; the lambda captures minimum by
        // value so it outlives the local array when the case runs.
        std::copy(minimum, minimum + 4, f.server->GetSettings().m_minClientVersion);
    };
    const Case cases[] = {
        {"a client version equal to the minimum", raiseMinimum, equal},
        {"a newer major version whatever the later parts", raiseMinimum, newer},
        {"a nickname of 31 bytes", [](ConnectionFixture&) {}, longest},
        {"any password when the server has none", [](ConnectionFixture&) {}, anyPassword},
        {"a UTF-8 nickname", [](ConnectionFixture&) {}, highBit},
        {"a taken nickname with duplicate names on",
         [](ConnectionFixture& f) {
             // Duplicate names are switched on before "Ann" joins, so the second request with the
             // same name is judged under the relaxed rule.
             f.server->GetSettings().m_duplicateNames = true;
             f.Join("Ann");
         },
         tJoin{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Reset();
        c.setup(*this);
        const NetPeer peer = Join(c.join);
        // DisconnectReasonOf is false when the peer was never disconnected.
        EXPECT_FALSE(DisconnectReasonOf(peer));
        ASSERT_NE(ClientOf(peer), nullptr);
        EXPECT_EQ(ClientOf(peer)->GetName(), c.join.nickname);
    }
}

// Hazard: fields after the end of a short request would otherwise be read as whatever was there.
TEST_F(ConnectionFixture, AJoinRequestCutShortIsRefusedByTheCheckThatMeetsTheMissingField)
{
    // Only the nickname is set, so every other field of the serialized request keeps its default;
    // the layout comment below gives the size of each.
    tJoin join;
    join.nickname = "Ann";
    const Bytes full = JoinRequest(join);
    // network version 4, client version 16, password 1, name length 2, name 3, game 1.
    struct Case {
        size_t length;
        uint32_t reason;
    };
    // Worked through the layout: cutting anywhere in bytes 0 to 19 leaves the network or client
    // version incomplete, so the result is an unsupported client. Length 20 stops just before the
    // one-byte password length. At 21 the (empty) password is complete but the two-byte name
    // length is not. Lengths 22 to 25 have the length but fewer than 3 name bytes. At 26 only the
    // one-byte game field is missing.
    const Case cases[] = {
        {0, DISCONNECT_UNSUPPORTEDCLIENT}, {3, DISCONNECT_UNSUPPORTEDCLIENT}, {4, DISCONNECT_UNSUPPORTEDCLIENT},
        {19, DISCONNECT_UNSUPPORTEDCLIENT}, {20, DISCONNECT_WRONGPASSWORD},   {21, DISCONNECT_INVALIDNICKNAME},
        {22, DISCONNECT_INVALIDNICKNAME},   {25, DISCONNECT_INVALIDNICKNAME}, {26, DISCONNECT_UNSUPPORTEDENGINE},
    };
    // Guards the table above: 4 + 16 + 1 + 2 + 3 + 1 = 27, and if the serialized layout changes
    // the cut points would test the wrong fields.
    ASSERT_EQ(full.size(), 27u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        // A fresh peer per cut, since a peer that has already been refused would not be handled
        // again.
        const NetPeer peer = Connect();
        Send(peer, 1, Bytes(full.begin(), full.begin() + std::ptrdiff_t(c.length)));
        EXPECT_EQ(DisconnectReasonOf(peer), c.reason);
        EXPECT_EQ(ClientOf(peer), nullptr);
    }
    // A password whose length runs past the message, and a nickname longer than its bytes.
    Bytes badPassword(full.begin(), full.begin() + 20);
    // The password length byte claims 0x50 bytes while only two follow, so the password read must
    // fail rather than take bytes from beyond the message.
    badPassword.push_back(0x50);
    badPassword.insert(badPassword.end(), {'a', 'b'});
    const NetPeer peer = Connect();
    Send(peer, 1, badPassword);
    EXPECT_EQ(DisconnectReasonOf(peer), DISCONNECT_WRONGPASSWORD);
    tJoin shortName;
    shortName.rawName = "Bo";
    // The name length prefix says 9 while only the two bytes of "Bo" are sent.
    shortName.nameLength = 9;
    EXPECT_EQ(DisconnectReasonOf(Join(shortName)), DISCONNECT_INVALIDNICKNAME);
}

// Pins down the whole welcome a fresh client receives, down to field order and message flags, and
// that the join event runs before any of it.
TEST_F(ConnectionFixture, AnAcceptedClientReceivesTheJoinMessagesInOrderWithTheirFields)
{
    // Each setting gets a value distinct from the others, so every field read back below can only
    // have come from its own setting.
    CServerSettings& s = server->GetSettings();
    s.m_httpPort = 8080;
    s.m_httpURL = "files.example";
    s.m_syncInterval = 40;
    s.m_syncMethod = SYNC_METHOD_REPLAY;
    s.m_gameMode = "Freeroam";
    s.m_serverName = "Unit server";
    s.m_maxPlayers = 16;
    server->GetCVars().Set("weather", "sunny");
    // 99 is just a value the handler must overwrite; reading 0 afterwards proves the handler ran
    // and saw nothing sent yet.
    size_t sentWhenJoinRaised = 99;
    AddHandler("OnPlayerJoin", MakeStrong<CLambdaFunction>([&](const CArgumentArray&, CReturnValue*) {
                   sentWhenJoinRaised = sender.sent.size();
                   return true;
               }));
    // Watch records the arguments of each event raised. In these recordings the client sits at
    // position 0, whereas handlers added with AddHandler receive it at position 1, as later tests
    // show.
    auto& joins = Watch("OnPlayerJoin");

    const NetPeer peer = Join("Ann");
    CNetMachine* client = ClientOf(peer);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->GetIndex(), 0);
    // The game name is "rova:iii" although the request never set a game; the request's default
    // game field is the accepted one.
    EXPECT_EQ(client->GetGameName(), "rova:iii");
    EXPECT_FALSE(client->IsStreamingEnabled());
    // An accepted client is counted as a player but is not joined until it sends the ready
    // message.
    EXPECT_FALSE(client->IsJoined());
    EXPECT_EQ(server->GetPlayerCount(), 1u);
    EXPECT_EQ(server->GetJoinedPlayerCount(), 0u);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0]->GetAt(0)->ToObject(), client);
    EXPECT_EQ(sentWhenJoinRaised, 0u) << "OnPlayerJoin comes before the first message";
    EXPECT_TRUE(Logged(LOG_INFO, "CONNECT: 127.0.0.1 is attempting to connect"));

    const std::vector<Sent> sent = sender.SentTo(peer);
    // The order is part of the contract. Message 149 carries the anticheat file list (see the
    // anticheat tests), so the client is asked for digests before anything else arrives.
    ASSERT_EQ(sender.IdsTo(peer), (std::vector<uint32_t>{149, 30, 2, 17, 29, 19}));
    for (const Sent& message : sent) {
        EXPECT_EQ(message.priority, PACKET_PRIORITY_LOW);
        EXPECT_EQ(message.flags, PACKET_FLAG_RELIABLE);
        EXPECT_EQ(message.channel, 0);
    }
    BodyReader files(sent[0].body);
    // The anticheat list is empty because this fixture registers no files.
    EXPECT_EQ(files.Read<uint32_t>(), 0u);
    BodyReader cvars(sent[1].body);
    // One console variable, "weather", was set above.
    EXPECT_EQ(cvars.Read<uint16_t>(), 1);

    BodyReader accepted(sent[2].body);
    // The first field is the slot index given to the client, 0 for the first one.
    EXPECT_EQ(accepted.Read<int32_t>(), 0);
    EXPECT_EQ(accepted.Read<uint16_t>(), 8080);
    EXPECT_EQ(accepted.Read<std::string>(), "files.example");
    EXPECT_EQ(accepted.Read<uint16_t>(), 40);
    // The byte between the sync interval and the sync method is fixed at 0 here; AtEnd then
    // confirms no field is left unread.
    EXPECT_EQ(accepted.Read<uint8_t>(), 0);
    EXPECT_EQ(accepted.Read<uint8_t>(), SYNC_METHOD_REPLAY);
    EXPECT_TRUE(accepted.AtEnd());
    EXPECT_EQ(BodyReader(sent[3].body).Read<std::string>(), "Freeroam");
    EXPECT_EQ(BodyReader(sent[4].body).Read<std::string>(), "Unit server");

    BodyReader list(sent[5].body);
    // The header holds the record count and then the player limit; each record is slot, flags, two
    // further fields, name and a 16-bit count of data entries.
    EXPECT_EQ(list.Read<uint16_t>(), 2) << "the client itself and the console";
    EXPECT_EQ(list.Read<uint16_t>(), 16);
    EXPECT_EQ(list.Read<int32_t>(), 0);
    EXPECT_EQ(list.Read<uint8_t>(), 0);
    EXPECT_EQ(list.Read<int8_t>(), 1);
    EXPECT_EQ(list.Read<int32_t>(), -1);
    EXPECT_EQ(list.Read<std::string>(), "Ann");
    EXPECT_EQ(list.Read<uint16_t>(), 0);
    // The console's record uses slot 255 and carries both the administrator and console flags.
    EXPECT_EQ(list.Read<int32_t>(), 255);
    EXPECT_EQ(list.Read<uint8_t>(), CNetMachine::FlagAdministrator | CNetMachine::FlagConsole);
    EXPECT_EQ(list.Read<int8_t>(), 1);
    EXPECT_EQ(list.Read<int32_t>(), -1);
    EXPECT_EQ(list.Read<std::string>(), "Console");
    EXPECT_EQ(list.Read<uint16_t>(), 0);
    EXPECT_TRUE(list.AtEnd());
}

// A new client is announced to those already present with message 20, a one-record list, while the
// newcomer receives the full list through the usual welcome.
TEST_F(ConnectionFixture, ASecondClientIsAnnouncedToTheFirstAndListedWithEveryone)
{
    const NetPeer first = Join("Ann");
    // Clearing here leaves only what Bob's join sends, so Ann's messages can be counted exactly.
    sender.sent.clear();
    const NetPeer second = Join("Bob");
    ASSERT_EQ(sender.IdsTo(first), std::vector<uint32_t>{20});
    BodyReader added(sender.SentTo(first)[0].body);
    EXPECT_EQ(added.Read<uint16_t>(), 1);
    EXPECT_EQ(added.Read<int32_t>(), 1);
    // Fields not under test are read and dropped to keep the reader aligned with the record.
    added.Read<uint8_t>();
    added.Read<int8_t>();
    added.Read<int32_t>();
    EXPECT_EQ(added.Read<std::string>(), "Bob");
    EXPECT_EQ(added.Read<uint16_t>(), 0);
    EXPECT_TRUE(added.AtEnd());

    BodyReader list(sender.SentTo(second).back().body);
    // Three records: Ann, Bob and the console.
    EXPECT_EQ(list.Read<uint16_t>(), 3);
}

// Hazard: a record that cannot be written must be left out whole, never cut short or counted.
TEST_F(ConnectionFixture, AClientWhoseRecordCannotBeWrittenIsNeitherAnnouncedNorListed)
{
    // Ann joins before the handler is added, so only Bob's join fills the data table.
    const NetPeer first = Join("Ann");
    // More data entries than the record's UInt16 count can hold.
    AddHandler("OnPlayerJoin", MakeStrong<CLambdaFunction>([](const CArgumentArray& arguments, CReturnValue*) {
                   auto* client = static_cast<CNetMachine*>(arguments.GetAt(1)->ToObject());
                   const auto value = MakeStrong<CArgumentBoolean>(true);
                   // The loop runs from 0 to 0xFFFF inclusive, giving 65,536 entries, one more
                   // than a 16-bit count can express; every entry shares the one boolean value.
                   for (uint32_t i = 0; i <= 0xFFFF; ++i)
                       client->SetData("k" + std::to_string(i), value.Get(), false);
                   return true;
               }));
    sender.sent.clear();
    const NetPeer second = Join("Bob");
    // The oversized record costs Bob his listing, not his connection.
    ASSERT_NE(ClientOf(second), nullptr);
    EXPECT_TRUE(sender.SentTo(first).empty()) << "no message 20 about Bob";

    // The list is still the last message Bob gets, and its count must agree with the records
    // actually written.
    ASSERT_EQ(sender.IdsTo(second).back(), 19u);
    BodyReader list(sender.SentTo(second).back().body);
    EXPECT_EQ(list.Read<uint16_t>(), 2) << "Ann and the console, not Bob";
    list.Read<uint16_t>();
    EXPECT_EQ(list.Read<int32_t>(), 0);
    list.Read<uint8_t>();
    list.Read<int8_t>();
    list.Read<int32_t>();
    EXPECT_EQ(list.Read<std::string>(), "Ann");
    EXPECT_EQ(list.Read<uint16_t>(), 0);
    EXPECT_EQ(list.Read<int32_t>(), 255);
    list.Read<uint8_t>();
    list.Read<int8_t>();
    list.Read<int32_t>();
    EXPECT_EQ(list.Read<std::string>(), "Console");
    EXPECT_EQ(list.Read<uint16_t>(), 0);
    EXPECT_TRUE(list.AtEnd());
}

// The ready message (id 3) is what turns an accepted client into a joined one: streaming starts,
// the joined count rises and OnPlayerJoined fires, exactly once.
TEST_F(ConnectionFixture, ReadyJoinsOnceAndStartsStreaming)
{
    auto& joined = Watch("OnPlayerJoined");
    const NetPeer peer = Join("Ann");
    // The empty digest list matches the empty anticheat list of this fixture, and passing that
    // gate is what lets the ready message through.
    Send(peer, 149, Digests({}));
    sender.sent.clear();
    Send(peer, 3);
    CNetMachine* client = ClientOf(peer);
    EXPECT_TRUE(client->IsJoined());
    EXPECT_TRUE(client->IsStreamingEnabled());
    // Joined count is kept apart from player count; it rose from 0 only now.
    EXPECT_EQ(server->GetJoinedPlayerCount(), 1u);
    ASSERT_EQ(joined.size(), 1u);
    // The world state comes between the resource list and the local player.
    EXPECT_EQ(sender.IdsTo(peer), (std::vector<uint32_t>{8, 130, 103, 104, 109, 110, 5, 14}));
    EXPECT_EQ(BodyReader(sender.SentTo(peer)[0].body).Read<int32_t>(), 0) << "no resources offer files yet";
    // Message 5 is seventh in the sequence, hence index 6.
    EXPECT_EQ(BodyReader(sender.SentTo(peer)[6].body).Read<int32_t>(), -1) << "no player element yet";

    // Hazard: a repeated "ready" would replay the join sequence and the event.
    sender.sent.clear();
    Send(peer, 3);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(joined.size(), 1u);
}

// A peer only connected, with no client, is ignored for ready, quit and digests; a joined peer's
// second join request is ignored as well and cannot rename or duplicate it.
TEST_F(ConnectionFixture, MessagesFromPeersWithoutAClientAndSecondJoinRequestsAreIgnored)
{
    const NetPeer stranger = Connect();
    Send(stranger, 3);
    Send(stranger, 16);
    Send(stranger, 149, Digests({}));
    EXPECT_TRUE(sender.sent.empty());
    // Ignoring means no reply and no disconnect either.
    EXPECT_TRUE(sender.disconnected.empty());

    const NetPeer peer = Join("Ann");
    sender.sent.clear();
    tJoin again;
    again.nickname = "Other";
    // The second request names "Other"; the checks below show the client kept "Ann" and no second
    // slot was used.
    Send(peer, 1, JoinRequest(again));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_EQ(ClientOf(peer)->GetName(), "Ann");
    EXPECT_EQ(server->GetPlayerCount(), 1u);
}

// A quit (id 16) raises OnPlayerQuit once with the client and reason, disconnects the peer with
// that reason, empties the slot and tells everyone with message 21.
TEST_F(ConnectionFixture, QuitEmptiesTheSlotTellsEveryoneAndReportsItsReason)
{
    auto& quits = Watch("OnPlayerQuit");
    struct Case {
        const char* what;
        Bytes body;
        int32_t reason;
    };
    const Case cases[] = {
        {"without a body", {}, DISCONNECT_GRACEFUL},
        {"with a reason", {3, 0, 0, 0}, 3},
        {"with a reason cut short", {3, 0}, DISCONNECT_GRACEFUL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        quits.clear();
        sender.sent.clear();
        // No Reset runs between cases: each rejoins as "Ann" and relies on the previous quit
        // having freed the name and the slot.
        const NetPeer peer = JoinReady("Ann");
        // Holding a Strong reference keeps the departed client alive, so the event argument can
        // still be compared with it after the slot is emptied.
        Strong<CNetMachine> client = ClientOf(peer);
        const int32_t slot = client->GetIndex();
        Send(peer, 16, c.body);

        ASSERT_EQ(quits.size(), 1u);
        EXPECT_EQ(quits[0]->GetAt(0)->ToObject(), client.Get());
        int32_t reason = -1;
        quits[0]->GetAt(1)->ToNumber(reason);
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(DisconnectReasonOf(peer), uint32_t(c.reason));
        // The slot lookup, not only the peer lookup, must come back empty.
        EXPECT_EQ(server->GetMachines().GetMachine(slot), nullptr);
        EXPECT_EQ(server->GetPlayerCount(), 0u);
        EXPECT_EQ(server->GetJoinedPlayerCount(), 0u);
        ASSERT_EQ(sender.sent.back().id, 21u);
        // Message 21 carries a count of 1 and the departed slot.
        EXPECT_TRUE(sender.sent.back().flags & PACKET_FLAG_EVERYONE);
        BodyReader removed(sender.sent.back().body);
        EXPECT_EQ(removed.Read<uint16_t>(), 1);
        EXPECT_EQ(removed.Read<int32_t>(), slot);

        // The transport's own disconnect event that follows finds nobody.
        server->GetNetwork().OnDisconnect(peer, 0);
        EXPECT_EQ(quits.size(), 1u);
    }
}

// A disconnect reported by the transport empties the slot and reports its reason to scripts
// whatever the reason is, including nickname in use, a value that otherwise appears as a refusal
// at join.
TEST_F(ConnectionFixture, EveryTransportReasonEmptiesTheSlotIncludingNicknameInUse)
{
    auto& quits = Watch("OnPlayerQuit");
    for (uint32_t reason : {uint32_t(DISCONNECT_TIMEOUT), uint32_t(DISCONNECT_NICKNAMEINUSE)}) {
        SCOPED_TRACE(reason);
        // The slot is checked as 0 below, so each pass relies on the previous departure having
        // freed slot 0.
        const NetPeer peer = JoinReady("Ann");
        server->GetNetwork().OnDisconnect(peer, reason);
        EXPECT_EQ(ClientOf(peer), nullptr);
        EXPECT_EQ(server->GetMachines().GetMachine(0), nullptr);
        int32_t reported = -1;
        // quits accumulates across passes; back() is the departure just caused.
        quits.back()->GetAt(1)->ToNumber(reported);
        EXPECT_EQ(uint32_t(reported), reason);
    }
}

// Hazard: a script holding a departed client must not reach whoever is served next.
TEST_F(ConnectionFixture, ADepartedClientKeepsNoConnectionHandle)
{
    // After a departure the client object may still be held by a script; it must lose its peer and
    // slot, so it cannot act on the next peer to take that slot.
    const NetPeer peer = JoinReady("Ann");
    Strong<CNetMachine> departed = ClientOf(peer);
    server->GetNetwork().OnDisconnect(peer, DISCONNECT_TIMEOUT);
    EXPECT_FALSE(departed->GetPeer());
    EXPECT_EQ(departed->GetIndex(), -1);

    const NetPeer next = JoinReady("Bob");
    // Bob lands in slot 0, the slot the departed client held, which is what makes a stale handle
    // dangerous.
    EXPECT_EQ(ClientOf(next)->GetIndex(), 0) << "the slot is taken again";
    sender.sent.clear();
    // Message id 6 is just some packet; the send must be refused before it reaches the transport.
    Packet packet(6);
    EXPECT_FALSE(departed->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    // Disconnecting the departed client must neither send anything nor disconnect Bob, who now
    // holds its slot.
    server->GetManager()->DisconnectMachine(departed, DISCONNECT_KICKED);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_FALSE(DisconnectReasonOf(next));
}

// OnPlayerConnect runs when the transport connects, before any join request, and its handler
// receives the cancellable event object at position 0.
TEST_F(ConnectionFixture, AScriptThatCancelsTheConnectKeepsThePeerOut)
{
    AddHandler("OnPlayerConnect", MakeStrong<CLambdaFunction>([](const CArgumentArray& arguments, CReturnValue*) {
                   static_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject())->PreventDefault();
                   return true;
               }));
    const NetPeer peer = Connect();
    EXPECT_EQ(DisconnectReasonOf(peer), DISCONNECT_KICKED);
    EXPECT_TRUE(Logged(LOG_WARN, "CONNECT: 127.0.0.1 revoked connection [REFUSED BY SCRIPT]"));
    // Even a default join request from the refused peer is not handled.
    Send(peer, 1, JoinRequest(tJoin{}));
    EXPECT_EQ(ClientOf(peer), nullptr) << "a refused peer's join request is not handled";
    EXPECT_TRUE(sender.sent.empty());
}

// Time that passes only when the test says so.
struct CManualFrameTimer : IFrameTimer {
    uint64_t GetCounter() override { return now; }
    uint64_t GetCounterFrequency() override { return 1000; }
    void Sleep(uint32_t) override {}
    uint64_t now = 1000;
};

// A peer connected without a join request is dropped once 30,000 ms have passed since it
// connected; a peer that sent one is kept.
TEST_F(ConnectionFixture, APeerThatSendsNoJoinRequestForThirtySecondsIsDisconnected)
{
    // Hazard: idle peers would otherwise hold transport slots for ever.
    CManualFrameTimer timer;
    server->SetFrameTimer(timer);
    const NetPeer idle = Connect();
    const NetPeer joining = Connect();
    // joining sends its request 10,000 ms after both peers connected at 1000.
    timer.now += 10000;
    Send(joining, 1, JoinRequest(tJoin{}));
    // The clock now reads 30,999, so idle has waited 29,999 ms and must still be connected.
    timer.now += 19999;
    ASSERT_TRUE(server->ProcessFrame());
    EXPECT_FALSE(DisconnectReasonOf(idle));
    // At 31,000 the wait reaches exactly 30,000 ms, and the limit applies as soon as it is
    // reached.
    timer.now += 1;
    ASSERT_TRUE(server->ProcessFrame());
    EXPECT_EQ(DisconnectReasonOf(idle), DISCONNECT_TIMEOUT);
    EXPECT_TRUE(Logged(LOG_WARN, "CONNECT: 127.0.0.1 revoked connection [NO JOIN REQUEST]"));
    timer.now += 60000;
    // Another 60,000 ms later the peer that asked to join is still connected, which shows the
    // limit applies only to peers that never sent a request.
    ASSERT_TRUE(server->ProcessFrame());
    EXPECT_FALSE(DisconnectReasonOf(joining)) << "a peer that asked to join is not idle";
    EXPECT_NE(ClientOf(joining), nullptr);
    // The server must not outlive the timer it reads.
    server.reset();
}

TEST_F(ConnectionFixture, APeerWithoutAnAddressIsRefusedWithFailed)
{
    // lastPeer + 1 is the id the next Connect will use; listing it in unknown makes the transport
    // report no address for that peer.
    sender.unknown.insert(lastPeer + 1);
    const NetPeer peer = Connect();
    EXPECT_EQ(DisconnectReasonOf(peer), DISCONNECT_FAILED);
    // The peer is refused without any log line at all, not even the usual refusal warning.
    EXPECT_TRUE(lines.empty());
}

TEST_F(ConnectionFixture, AScriptMayDisconnectAClientWhileItJoinsOrLeaves)
{
    // During OnPlayerJoin, through the script method: the join sequence stops and nothing more
    // is sent.
    AddHandler("OnPlayerJoin", MakeStrong<CLambdaFunction>([this](const CArgumentArray& arguments, CReturnValue*) {
                   // The script-visible "disconnect" method is looked up on the client class and
                   // called with no arguments on the joining client, the same path a script would
                   // take.
                   ReflectedFunction* disconnect =
                       server->GetManager()->GetClientClass()->GetFunction("disconnect");
                   CNativeCallHelper(server->GetScripting())
                       .Call(disconnect, *MakeStrong<CArgumentArray>(), arguments.GetAt(1)->ToObject());
                   return true;
               }));
    auto& quits = Watch("OnPlayerQuit");
    const NetPeer peer = Join("Ann");
    // The script method disconnects with the kicked reason.
    EXPECT_EQ(DisconnectReasonOf(peer), DISCONNECT_KICKED);
    EXPECT_EQ(ClientOf(peer), nullptr);
    EXPECT_EQ(quits.size(), 1u);
    for (const Sent& message : sender.sent)
        EXPECT_EQ(message.id, 21u) << "only the departure is announced";

    // During OnPlayerQuit: the departure runs once.
    Reset();
    // Reset gives a fresh server, so the watch and the handler are registered again for the second
    // half.
    auto& again = Watch("OnPlayerQuit");
    AddHandler("OnPlayerQuit", MakeStrong<CLambdaFunction>([this](const CArgumentArray& arguments, CReturnValue*) {
                   // Disconnecting the client from inside its own quit event must not start a
                   // second departure.
                   server->DisconnectClient(static_cast<CNetMachine*>(arguments.GetAt(1)->ToObject()),
                                            DISCONNECT_KICKED);
                   return true;
               }));
    const NetPeer leaving = JoinReady("Bob");
    Send(leaving, 16);
    // The quit event still fires once, and the slot is emptied all the same.
    EXPECT_EQ(again.size(), 1u);
    EXPECT_EQ(server->GetPlayerCount(), 0u);
}

TEST_F(ConnectionFixture, PasswordChecksAreLimitedPerAddress)
{
    server->GetSettings().m_password = CStoredPassword::Make("secret", 4);
    // The next four peers share one address, so all four requests draw on the same allowance; the
    // fifth peer, used below, is not listed and keeps the default address.
    sender.addresses[lastPeer + 1] = sender.addresses[lastPeer + 2] = sender.addresses[lastPeer + 3] =
        sender.addresses[lastPeer + 4] = 0x0A000001;
    tJoin wrong;
    wrong.password = "guess";
    // Three wrong passwords are each checked and refused.
    for (int attempt = 0; attempt < 3; ++attempt)
        EXPECT_EQ(DisconnectReasonOf(Join(wrong)), DISCONNECT_WRONGPASSWORD);
    tJoin right;
    right.password = "secret";
    // The fourth request has the right password and is still refused with the wrong-password
    // reason; the log line that follows names the shared address.
    EXPECT_EQ(DisconnectReasonOf(Join(right)), DISCONNECT_WRONGPASSWORD)
        << "over the limit even the right password is not checked";
    EXPECT_TRUE(Logged(LOG_WARN, "CONNECT: 10.0.0.1 revoked connection [WRONG PASSWORD]"));

    // This peer has the default address, so its request is checked and accepted.
    const NetPeer other = Join(right);
    EXPECT_FALSE(DisconnectReasonOf(other)) << "another address has its own allowance";
    EXPECT_NE(ClientOf(other), nullptr);
}

// The console client always exists, sits in slot 255, counts as the server's own machine and has
// no peer, and a null speaker is treated as the console.
TEST_F(ConnectionFixture, TheConsoleClientHoldsSlot255)
{
    CNetMachine* console = server->GetConsoleClient();
    ASSERT_NE(console, nullptr);
    EXPECT_EQ(server->GetMachines().GetMachine(255), console);
    EXPECT_EQ(server->GetMachines().GetOurMachine(), console);
    EXPECT_EQ(console->GetName(), "Console");
    EXPECT_TRUE(console->IsAdministrator());
    EXPECT_TRUE(console->IsConsole());
    EXPECT_EQ(console->GetGame(), 1);
    EXPECT_EQ(console->GetGameName(), "rova:iii");
    EXPECT_FALSE(console->GetPeer());
    EXPECT_TRUE(server->IsConsoleClient(console));
    // Passing no client counts as the console, so commands issued without a speaker are treated as
    // the console's.
    EXPECT_TRUE(server->IsConsoleClient(nullptr)) << "commands without a speaker are the console's";
    const NetPeer peer = Join("Ann");
    EXPECT_FALSE(server->IsConsoleClient(ClientOf(peer)));
    EXPECT_EQ(server->GetPlayerCount(), 1u) << "the console is not a player";
}

TEST_F(ConnectionFixture, TheTrainersFlagStartsFromTheConsoleVariableAndIsSentWhenItChanges)
{
    // Without the "Trainers" variable the flag starts on.
    EXPECT_TRUE(static_cast<CRovaClient*>(ClientOf(Join("Ann")))->GetTrainers()) << "on without the variable";
    Reset();
    // The variable is set before the join, since the flag is read from it when the client is
    // created.
    server->GetCVars().Set("Trainers", "0");
    auto* client = static_cast<CRovaClient*>(ClientOf(Join("Ann")));
    EXPECT_FALSE(client->GetTrainers());

    ReflectedProperty* property = server->GetManager()->GetClientClass()->GetProperty("trainers");
    ASSERT_NE(property, nullptr);
    CNativeCallHelper helper(server->GetScripting());
    sender.sent.clear();
    // Setting false on a client where it is already false succeeds but sends nothing; only a
    // change is sent.
    EXPECT_TRUE(helper.Set(property, MakeStrong<CArgumentBoolean>(false), client).m_bResult);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(helper.Set(property, MakeStrong<CArgumentBoolean>(true), client).m_bResult);
    ASSERT_EQ(sender.IdsTo(client->GetPeer()), std::vector<uint32_t>{153});
    // Message 153 carries the new value as a single byte, 1 for on.
    EXPECT_EQ(sender.sent[0].body, Bytes{1});
    EXPECT_TRUE(helper.Get(property, client).m_value->ToBoolean());
}

// Hazard: the client conversion was only ever installed by tests, so script handlers of client
// commands could not tell who ran them.
TEST_F(ConnectionFixture, AScriptCommandHandlerReceivesTheClientThatRanTheCommand)
{
    const NetPeer peer = JoinReady("Ann");
    CNetMachine* client = ClientOf(peer);
    ASSERT_NE(client, nullptr);
    std::vector<Strong<CArgumentArray>> calls;
    // Each call's arguments are gathered into a fresh array so they can be checked after the
    // triggers return.
    auto function = MakeStrong<CLambdaFunction>([&calls](const CArgumentArray& arguments, CReturnValue*) {
        calls.push_back(MakeStrong<CArgumentArray>());
        for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
            calls.back()->Add(arguments.GetAt(i));
        return true;
    });
    ASSERT_TRUE(server->GetCommandHandlers()->AddCommandHandler(MakeStrong<CScriptCommandHandler>(function.Get()),
                                                                 "where"));

    // The fourth argument of Trigger is passed as false; the client passed here must reach the
    // handler as its third argument.
    EXPECT_TRUE(server->GetCommandHandlers()->Trigger("where", "now", client, false));
    // A typed console line speaks as the console's own client.
    server->GetInputQueue().Post("where");
    ASSERT_TRUE(server->ProcessFrame());

    ASSERT_EQ(calls.size(), 2u);
    ASSERT_EQ(calls[0]->GetArrayCount(), 3u);
    // Argument 2 is the client that ran the command.
    EXPECT_EQ(calls[0]->GetAt(2)->ToObject(), client);
    ASSERT_EQ(calls[1]->GetArrayCount(), 3u);
    EXPECT_EQ(calls[1]->GetAt(2)->ToObject(), server->GetConsoleClient());
}

// The query snapshot is rebuilt once per frame from settings, rules and clients; between frames it
// keeps its old contents whatever changes.
TEST_F(ConnectionFixture, EachFrameRefreshesTheQuerySnapshotWithPlayersAndRules)
{
    CServerSettings& s = server->GetSettings();
    // 300 characters, more than the snapshot keeps, to show the cut at 255.
    s.m_serverName = std::string(300, 'n');
    s.m_gameMode = "Race";
    s.m_maxPlayers = 16;
    server->GetRules().SetRule("Version", "1.7.3");
    server->GetRules().SetRule("weather", "sunny");
    const NetPeer ann = JoinReady("Ann");
    // Bob only joins and never sends ready, yet the snapshot lists him, so it covers accepted
    // clients and not only joined ones.
    Join("Bob");
    ASSERT_TRUE(server->ProcessFrame());

    // ReadSnapshot hands the current snapshot to a callback; copying it out lets the checks run
    // after the call returns.
    auto snapshot = [this] {
        CQuillonGameProtocolHandler::tSnapshot copy;
        server->GetQueryHandler().ReadSnapshot([&copy](const auto& current) { copy = current; });
        return copy;
    };
    CQuillonGameProtocolHandler::tSnapshot first = snapshot();
    EXPECT_TRUE(first.m_answerQueries);
    EXPECT_EQ(first.m_game, 1);
    EXPECT_FALSE(first.m_hasPassword);
    EXPECT_EQ(first.m_serverName, std::string(255, 'n')) << "texts are kept to 255 characters";
    EXPECT_EQ(first.m_gameMode, "Race");
    EXPECT_EQ(first.m_playerCount, 2);
    EXPECT_EQ(first.m_maxPlayers, 16);
    ASSERT_EQ(first.m_players.size(), 2u) << "the console is not listed";
    EXPECT_EQ(first.m_players[0].m_slot, 0);
    EXPECT_EQ(first.m_players[0].m_name, "Ann");
    EXPECT_EQ(first.m_players[1].m_name, "Bob");
    ASSERT_EQ(first.m_rules.size(), 2u);
    // "Version" is at position 0 and "weather" at 1.
    EXPECT_EQ(first.m_rules[1], (std::pair<std::string, std::string>{"weather", "sunny"}));

    // Ann quits and two settings change, all after the last frame.
    Send(ann, 16);
    s.m_serverQuery = false;
    s.m_password = CStoredPassword::Make("secret", 4);
    // Before the next frame the snapshot still shows both players.
    EXPECT_EQ(snapshot().m_players.size(), 2u) << "nothing changes between frames";
    ASSERT_TRUE(server->ProcessFrame());
    CQuillonGameProtocolHandler::tSnapshot second = snapshot();
    ASSERT_EQ(second.m_players.size(), 1u);
    // Bob keeps slot 1 after Ann leaves; slots are not renumbered.
    EXPECT_EQ(second.m_players[0].m_slot, 1);
    EXPECT_EQ(second.m_players[0].m_name, "Bob");
    EXPECT_EQ(second.m_playerCount, 1);
    EXPECT_FALSE(second.m_answerQueries);
    EXPECT_TRUE(second.m_hasPassword);
}

namespace {

// A server whose anticheat list holds two files from a temporary folder.
struct AnticheatFixture : ConnectionFixture {
    // The folder name includes the process id so that test processes running at the same time do
    // not share files. Both files are written before the file system is mounted and handed to the
    // context, so AddFiles can read them.
    AnticheatFixture()
    {
        folder = std::filesystem::temp_directory_path() / ("halden-ac-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "handling.cfg", std::ios::binary) << "mass 1500\n";
        std::ofstream(folder / "weapon.dat", std::ios::binary) << std::string(3000, 'w');
        auto fileSystem = std::make_unique<CFileSystem>();
        fileSystem->Mount(std::make_unique<CMountedPath>(folder.string()));
        context.SetFileSystem(std::move(fileSystem));
        AddFiles();
    }
    // The folder and both files are removed when the fixture ends.
    ~AnticheatFixture() override { std::filesystem::remove_all(folder); }

    void AddFiles()
    {
        EXPECT_TRUE(server->AddFileToAnticheat("data/handling.cfg", "handling.cfg"));
        // The file path is given here with a leading slash and is still read from the mounted
        // folder.
        EXPECT_TRUE(server->AddFileToAnticheat("data/weapon.dat", "/weapon.dat"));
    }
    // MD5 over the exact file contents, the digest a client holding the same file would report.
    static CMD5Hash::Digest DigestOf(const std::string& text) { return CMD5Hash::Compute(text.data(), text.size()); }
    // The order matches the order AddFiles registers the files, which is the order in which they
    // are asked for.
    std::vector<CMD5Hash::Digest> Right() const
    {
        return {DigestOf("mass 1500\n"), DigestOf(std::string(3000, 'w'))};
    }

    std::filesystem::path folder;
};

} // namespace

TEST_F(AnticheatFixture, TheJoiningClientIsAskedForTheConfiguredFilesInOrder)
{
    // A file that cannot be read is refused with a warning and left off the list; a blank path is
    // refused too.
    EXPECT_FALSE(server->AddFileToAnticheat("data/missing.dat", "missing.dat"));
    EXPECT_TRUE(Logged(LOG_WARN, "Failed to read anticheat file missing.dat."));
    EXPECT_FALSE(server->AddFileToAnticheat("data/blank.dat", ""));
    EXPECT_TRUE(Logged(LOG_WARN, "An anticheat file path is blank."));
    EXPECT_TRUE(Logged(LOG_INFO, "Adding anticheat file handling.cfg. Game path: data/handling.cfg"));

    const NetPeer peer = Join("Ann");
    BodyReader files(sender.SentTo(peer)[0].body);
    // Only the two readable files are asked for, and each is listed under its game path, not its
    // file path.
    EXPECT_EQ(files.Read<uint32_t>(), 2u) << "a file that could not be read is not asked for";
    EXPECT_EQ(files.Read<std::string>(), "data/handling.cfg");
    EXPECT_EQ(files.Read<std::string>(), "data/weapon.dat");
    EXPECT_TRUE(files.AtEnd());
}

// Until the digests match, a client's other messages are dropped: chat-like text, ready and quit
// all have no effect. After a match, further digest messages are ignored and ready joins as usual.
TEST_F(AnticheatFixture, NothingButTheDigestsIsHandledUntilTheyMatch)
{
    auto& joined = Watch("OnPlayerJoined");
    const NetPeer peer = Join("Ann");
    sender.sent.clear();
    // A 32-bit length of 3 followed by three bytes; it is ignored like the rest.
    Send(peer, 6, {3, 0, 0, 0, 'h', 'e', 'y'});
    Send(peer, 3);
    // Even the quit is dropped; the client stays until the digests are checked.
    Send(peer, 16);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_FALSE(ClientOf(peer)->IsJoined());
    EXPECT_TRUE(joined.empty());

    Send(peer, 149, Digests(Right()));
    EXPECT_TRUE(static_cast<CRovaClient*>(ClientOf(peer))->IsAnticheatVerified());
    // An empty list would fail a first check, yet it no longer disconnects a verified client.
    Send(peer, 149, Digests({}));
    EXPECT_FALSE(DisconnectReasonOf(peer)) << "once verified, further digests are ignored";
    Send(peer, 3);
    EXPECT_EQ(joined.size(), 1u);
}

TEST_F(AnticheatFixture, DigestsThatDoNotMatchDisconnectWithAnticheat)
{
    // Flipping one bit of the second digest leaves the first file matching, so the failure is
    // pinned to the second file.
    auto wrongSecond = Right();
    wrongSecond[1][0] ^= 1;
    Bytes cutShort = Digests(Right());
    // Dropping the final byte leaves the last digest incomplete, and the failure is still charged
    // to that file.
    cutShort.resize(cutShort.size() - 1);
    // Two bytes only, with no digests after them.
    Bytes noCount{2, 0};
    struct Case {
        const char* what;
        Bytes body;
        std::string line;
    };
    // The log names the file only when that file's digest is actually compared; a wrong count or a
    // missing body fails without a file name.
    const Case cases[] = {
        {"the second file differs", Digests(wrongSecond),
         "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED - data/weapon.dat]"},
        {"the last digest is cut short", cutShort,
         "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED - data/weapon.dat]"},
        {"one file too few", Digests({Right()[0]}), "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED]"},
        {"no count", noCount, "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED]"},
        {"an empty body", {}, "CONNECT: 127.0.0.1 revoked connection [CRC CHECK FAILED]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // AddFiles follows Reset so each case starts with both files registered again.
        Reset();
        AddFiles();
        auto& quits = Watch("OnPlayerQuit");
        const NetPeer peer = Join("Ann");
        Send(peer, 149, c.body);
        // A failed check disconnects with the anticheat reason, removes the client and reports the
        // same reason to OnPlayerQuit.
        EXPECT_EQ(DisconnectReasonOf(peer), DISCONNECT_ANTICHEAT);
        EXPECT_TRUE(Logged(LOG_WARN, c.line)) << "missing: " << c.line;
        EXPECT_EQ(ClientOf(peer), nullptr);
        ASSERT_EQ(quits.size(), 1u);
        int32_t reason = -1;
        quits[0]->GetAt(1)->ToNumber(reason);
        EXPECT_EQ(reason, DISCONNECT_ANTICHEAT);
    }
}

TEST(CPasswordThrottle, AllowsABurstPerAddressThenRefillsOverTime)
{
    // The first pair is the per-address bucket, the second the bucket shared by all addresses;
    // times are in milliseconds. The shared bucket here is large enough never to limit.
    CPasswordThrottle throttle({3.0, 0.5}, {100.0, 100.0});
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(throttle.TryTake("1.1.1.1", 1000));
    // The fourth check from one address within the burst is refused.
    EXPECT_FALSE(throttle.TryTake("1.1.1.1", 1000));
    EXPECT_TRUE(throttle.TryTake("2.2.2.2", 1000)) << "addresses have their own buckets";
    // 1999 ms at 0.5 per second refill 0.9995, short of one check.
    EXPECT_FALSE(throttle.TryTake("1.1.1.1", 2999));
    // 2000 ms at 0.5 per second refill exactly one.
    EXPECT_TRUE(throttle.TryTake("1.1.1.1", 3000)) << "one check back after two seconds";
    EXPECT_FALSE(throttle.TryTake("1.1.1.1", 3000));
    // Going back in time refills nothing and does not empty the bucket either.
    EXPECT_FALSE(throttle.TryTake("1.1.1.1", 500)) << "a clock reading from the past gives nothing back";
}

TEST(CPasswordThrottle, TheOverallBucketLimitsManyAddressesTogether)
{
    // Each address allows three, but the shared bucket holds six, so twenty addresses at time 0
    // get only six checks between them.
    CPasswordThrottle throttle({3.0, 0.5}, {6.0, 3.0});
    int allowed = 0;
    for (int i = 0; i < 20; ++i)
        allowed += throttle.TryTake("10.0.0." + std::to_string(i), 0) ? 1 : 0;
    EXPECT_EQ(allowed, 6);
    // 334 ms at three per second refill 1.002 shared checks, enough for one.
    EXPECT_TRUE(throttle.TryTake("10.0.0.99", 334)) << "three per second come back";
    EXPECT_FALSE(throttle.TryTake("10.0.0.98", 334));
}

// Hazard: one entry per address ever seen would grow without bound under a spread-out flood.
TEST(CPasswordThrottle, RemembersABoundedNumberOfAddresses)
{
    // The shared bucket is too large to matter, so only the table size can refuse.
    CPasswordThrottle throttle({3.0, 0.5}, {1e9, 1e9});
    for (size_t i = 0; i < CPasswordThrottle::MaxTrackedAddresses; ++i)
        ASSERT_TRUE(throttle.TryTake("a" + std::to_string(i), 0));
    // The table is full and no entry can be dropped, since none is full again.
    EXPECT_FALSE(throttle.TryTake("newcomer", 0)) << "every remembered address is cooling down";
    EXPECT_EQ(throttle.GetTrackedCount(), CPasswordThrottle::MaxTrackedAddresses);
    // By 2000 ms every bucket has refilled from 2 to its limit of 3 (2 + 2 × 0.5), so all of them
    // are dropped and the newcomer is the only address left.
    EXPECT_TRUE(throttle.TryTake("newcomer", 2000)) << "filled buckets are forgotten to make room";
    EXPECT_EQ(throttle.GetTrackedCount(), 1u);
}
