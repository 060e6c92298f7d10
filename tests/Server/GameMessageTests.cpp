// The game's own messages from clients, driven through the message handlers with a recording
// transport: the ped and pickup actions (107, 123 to 128, 132, 144 to 148), the native
// multiplayer relays and host data (133, 140, 141, 143), the match messages (138, 139, 152), the
// camera interior byte (151) and the game's network events (154).

#include "ServerTestSupport.h"

#include "Elements/Ped.h"
#include "Elements/Pickup.h"
#include "RovaClient.h"
#include "ServerManager.h"

#include "Engine/CorvaneArguments.h"
#include "Multiplayer/MessageIds.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace ServerTest;

namespace {

// The bytes a sequence of writes produces.
Bytes Body(const std::function<void(CBinaryWriter&)>& write)
{
    // The writes go into a fresh packet whose bytes are copied out as a plain vector, for
    // comparison with what the recording transport saw.
    Packet body;
    CBinaryWriter writer(&body);
    write(writer);
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

// Takes head by value, appends tail and returns it, so calls can be nested on temporaries.
Bytes Concat(Bytes head, const Bytes& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// drop must not exceed the size; dropping all of it gives an empty body.
Bytes Cut(Bytes bytes, size_t drop)
{
    bytes.resize(bytes.size() - drop);
    return bytes;
}

// Sets up two ready clients, each syncing one registered ped.
struct GameMessageFixture : ConnectionFixture {
    GameMessageFixture()
    {
        // The handlers look at the setting alone; the game stays the one the test clients join.
        server->GetSettings().m_ivNativeMultiplayer = true;
        ann = JoinReady("Ann");
        bob = JoinReady("Bob");
        annPed = Element<CServerPed>(ELEMENT_PED, ann);
        bobPed = Element<CServerPed>(ELEMENT_PED, bob);
        // Cleared last so the join and registration traffic above is not counted by any test.
        sender.sent.clear();
    }

    CRovaClient* Client(NetPeer peer) { return static_cast<CRovaClient*>(ClientOf(peer)); }

    // A registered element synced by the client of `syncer`.
    template <typename T>
    T* Element(int32_t type, NetPeer syncer)
    {
        // Creates, registers, then hands sync to the client of syncer. The handlers below accept
        // actions only on elements the sending client syncs.
        Strong<CNetObject> element = server->GetManager()->Create(type);
        EXPECT_TRUE(server->GetManager()->RegisterNetObject(element));
        element->SetSyncer(ClientOf(syncer), true);
        // T must be the class Create builds for type, as the static_cast does not check it.
        return static_cast<T*>(element.Get());
    }

    // Messages with this id that reached the peer.
    std::vector<Sent> To(NetPeer peer, uint32_t id) const
    {
        std::vector<Sent> found;
        for (const Sent& message : sender.SentTo(peer)) {
            if (message.id == id)
                found.push_back(message);
        }
        return found;
    }
    size_t CountOf(uint32_t id) const
    {
        size_t count = 0;
        for (const Sent& message : sender.sent)
            count += message.id == id;
        return count;
    }

    NetPeer ann;
    NetPeer bob;
    CServerPed* annPed = nullptr;
    CServerPed* bobPed = nullptr;
};

// One event argument as text: elements as "#id", clients as "client N", bytes in hexadecimal.
std::string Describe(const CArgument* argument)
{
    // A null pointer and a null argument both read as "null"; the tests use this to spot a missing
    // killer and empty event blocks.
    if (!argument || argument->IsNull())
        return "null";
    if (argument->IsString())
        return "'" + std::string(argument->ToString()) + "'";
    if (argument->IsNumber()) {
        // Numbers are read as int32, so only whole numbers are described faithfully.
        int32_t number = 0;
        argument->ToNumber(number);
        return std::to_string(number);
    }
    if (argument->IsBytes()) {
        const auto* bytes = static_cast<const CArgumentBytes*>(argument);
        std::string text = "bytes";
        // Four chars hold a space, two hex digits and the terminator, which is all a byte ever
        // needs.
        char hex[4];
        for (size_t i = 0; i < bytes->GetLength(); ++i) {
            std::snprintf(hex, sizeof hex, " %02x", bytes->GetData()[i]);
            text += hex;
        }
        return text;
    }
    if (argument->IsObject()) {
        CBaseObject* object = static_cast<const CArgumentObject*>(argument)->GetObject();
        // Clients are tried before elements, and an object of neither kind falls through to "?".
        if (auto* machine = dynamic_cast<CNetMachine*>(object))
            return "client " + std::to_string(machine->GetIndex());
        if (auto* element = dynamic_cast<CNetObject*>(object))
            return "#" + std::to_string(element->GetId());
    }
    return "?";
}

std::vector<std::string> Describe(const CArgumentArray& arguments)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < arguments.GetArrayCount(); ++i)
        texts.push_back(Describe(arguments.GetAt(i)));
    return texts;
}

std::string Id(const CNetObject* element)
{
    return "#" + std::to_string(element->GetId());
}

// ---- Ped actions ----

struct tPedActionCase {
    // One ped action: its message id, the bytes after the ped id, the event it raises (null for
    // the plain relays) and the event's arguments after the ped.
    uint32_t id;
    // The fields after the ped id.
    Bytes fields;
    const char* event;
    // The event's arguments after the ped.
    std::vector<std::string> numbers;
};

std::vector<tPedActionCase> PedActionCases()
{
    // The fall fields are an int32 above 65535, a negative int32 and a negative int8. The event
    // must report them as 70000, -5 and -3, so each width and each sign is checked.
    return {
        {MESSAGE_PED_FALL, Body([](CBinaryWriter& w) {
             w.WriteInt32(70000);
             w.WriteInt32(-5);
             w.WriteInt8(-3);
         }),
         "OnPedFall", {"70000", "-5", "-3"}},
        {MESSAGE_PED_JUMP, {}, "OnPedJump", {}},
        {MESSAGE_PED_CROUCH, {}, "OnPedCrouch", {}},
        {MESSAGE_PED_UNCROUCH, {}, "OnPedUncrouch", {}},
        {MESSAGE_PED_RELAY_128, Body([](CBinaryWriter& w) {
             // Relay 128 carries a byte and two int32s; this and the other relays raise no event
             // and are only passed on.
             w.WriteUInt8(9);
             w.WriteInt32(1);
             w.WriteInt32(-2);
         }),
         nullptr, {}},
        {MESSAGE_PED_RELAY_144, {0xAB}, nullptr, {}},
        {MESSAGE_PED_RELAY_145, {0xCD}, nullptr, {}},
        {MESSAGE_PED_RELAY_146, {1, 2, 3, 4}, nullptr, {}},
        {MESSAGE_PED_RELAY_148, {}, nullptr, {}},
        // 147, kind 1 and kind 2.
        {MESSAGE_PED_RELAY_147, {}, nullptr, {}},
    };
}

// The ped id as the int32 that every action body starts with, except relay 147.
Bytes PedId(const CNetObject* ped)
{
    return Body([ped](CBinaryWriter& w) { w.WriteInt32(ped->GetId()); });
}

using PedActions = GameMessageFixture;

// Relay 147 is skipped because its body puts a kind byte before the ped id, so it cannot be built
// as PedId followed by fields; it has its own test below.
TEST_F(PedActions, AnActionOfThePedsSyncerRaisesItsEventAndReachesEveryOtherClientAsReceived)
{
    for (const tPedActionCase& c : PedActionCases()) {
        if (c.id == MESSAGE_PED_RELAY_147)
            continue;
        sender.sent.clear();
        // Watch is set up before the send so the event's call is recorded; the pointer is null for
        // actions that have no event.
        std::vector<Strong<CArgumentArray>>* raised = c.event ? &Watch(c.event) : nullptr;
        const Bytes body = Concat(PedId(annPed), c.fields);
        // Bytes after the fields are not the ped's business and are not passed on.
        Send(ann, c.id, Concat(body, {0xEE, 0xEE}));

        // The relay to Bob must carry only the ped id and fields, at low priority, reliable, on
        // channel 0.
        const std::vector<Sent> relayed = To(bob, c.id);
        ASSERT_EQ(relayed.size(), 1u) << c.id;
        EXPECT_EQ(relayed[0].body, body) << c.id;
        EXPECT_EQ(relayed[0].priority, PACKET_PRIORITY_LOW) << c.id;
        // Only the reliable bit is required; other flag bits may also be set.
        EXPECT_EQ(relayed[0].flags & PACKET_FLAG_RELIABLE, PACKET_FLAG_RELIABLE) << c.id;
        EXPECT_EQ(relayed[0].channel, 0) << c.id;
        EXPECT_TRUE(To(ann, c.id).empty()) << "never back to the sender: " << c.id;
        if (raised) {
            ASSERT_EQ(raised->size(), 1u) << c.event;
            std::vector<std::string> expected{Id(annPed)};
            expected.insert(expected.end(), c.numbers.begin(), c.numbers.end());
            EXPECT_EQ(Describe(*raised->front()), expected) << c.event;
        }
    }
}

// Ann sends every variant: Bob's ped, a dummy she syncs, unknown and negative ids, and bodies cut
// short. None of them may raise an event or be relayed.
TEST_F(PedActions, OnlyThePedsSyncerSpeaksForItAndOnlyAWholeBodyIsHandled)
{
    CNetObject* dummy = Element<CNetObject>(ELEMENT_DUMMY, ann);
    auto& falls = Watch("OnPedFall");
    auto& jumps = Watch("OnPedJump");
    for (const tPedActionCase& c : PedActionCases()) {
        if (c.id == MESSAGE_PED_RELAY_147)
            continue;
        struct Variant {
            const char* name;
            Bytes body;
        };
        // For actions with no fields, "fields cut short" is an empty body, the same as "no ped
        // id".
        const Variant variants[] = {
            {"another client's ped", Concat(PedId(bobPed), c.fields)},
            {"not a ped", Concat(PedId(dummy), c.fields)},
            {"no element", Concat(Body([](CBinaryWriter& w) { w.WriteInt32(9999); }), c.fields)},
            {"a negative id", Concat(Body([](CBinaryWriter& w) { w.WriteInt32(-1); }), c.fields)},
            {"no ped id", {}},
            {"a ped id cut short", Cut(PedId(annPed), 1)},
            {"fields cut short", c.fields.empty() ? Bytes{} : Cut(Concat(PedId(annPed), c.fields), 1)},
        };
        for (const Variant& v : variants)
            Send(ann, c.id, v.body);
    }
    EXPECT_TRUE(falls.empty());
    EXPECT_TRUE(jumps.empty());
    // Every id is counted over the whole recorded traffic, 147 included, so nothing reached either
    // client.
    for (const tPedActionCase& c : PedActionCases())
        EXPECT_EQ(CountOf(c.id), 0u) << c.id;
}

// The handler destroys the element passed as its second argument. The manager no longer finding
// the id confirms the destruction, and no relay may follow it.
TEST_F(PedActions, APedThatAnEventHandlerDestroysIsNotRelayed)
{
    // Hazard: the handler drops the last reference to the ped while the message is handled.
    CServerManager* manager = server->GetManager();
    AddHandler("OnPedJump", MakeStrong<CLambdaFunction>([manager](const CArgumentArray& arguments, CReturnValue*) {
                   manager->DestroyObject(arguments.GetAt(1)->ToObject());
                   return true;
               }));
    const int32_t id = annPed->GetId();
    Send(ann, MESSAGE_PED_JUMP, PedId(annPed));
    EXPECT_EQ(manager->GetElement(id), nullptr);
    EXPECT_EQ(CountOf(MESSAGE_PED_JUMP), 0u);
}

// A kind 1 body is kind, ped id and t; other kinds put six Singles (24 bytes) between the id and
// t. Only kind 1 or 2 with 0 < t <= 2 is passed on, and then unchanged.
TEST_F(PedActions, Relay147PassesOnlyATimeAboveZeroAndAtMostTwo)
{
    const Bytes vectors = Body([](CBinaryWriter& w) {
        for (int i = 0; i < 6; ++i)
            w.WriteSingle(float(i) + 0.5f);
    });
    struct Case {
        const char* name;
        uint8_t kind;
        float t;
        bool relayed;
    };
    const Case cases[] = {
        {"kind 1, t = 2", 1, 2.0f, true},
        {"kind 2, t = 0.25", 2, 0.25f, true},
        {"t = 0", 1, 0.0f, false},
        {"t = 2.5", 1, 2.5f, false},
        {"t < 0", 2, -1.0f, false},
        // Hazard: NaN fails every comparison, so a check written as "reject t <= 0 or t > 2"
        // would let it through.
        {"t = NaN", 1, std::numeric_limits<float>::quiet_NaN(), false},
        {"t = infinity", 1, std::numeric_limits<float>::infinity(), false},
        {"kind 3", 3, 1.0f, false},
    };
    for (const Case& c : cases) {
        sender.sent.clear();
        const Bytes body = Body([&](CBinaryWriter& w) {
            w.WriteUInt8(c.kind);
            w.WriteInt32(annPed->GetId());
            if (c.kind != 1)
                w.Write(vectors.data(), vectors.size());
            w.WriteSingle(c.t);
        });
        Send(ann, MESSAGE_PED_RELAY_147, body);
        const std::vector<Sent> relayed = To(bob, MESSAGE_PED_RELAY_147);
        EXPECT_EQ(relayed.size(), c.relayed ? 1u : 0u) << c.name;
        if (c.relayed && !relayed.empty()) {
            EXPECT_EQ(relayed[0].body, body) << c.name;
        }
        EXPECT_TRUE(To(ann, MESSAGE_PED_RELAY_147).empty()) << c.name;
        // The same body cut short anywhere is dropped.
        sender.sent.clear();
        // drop runs up to the whole size, so the empty body is sent too.
        for (size_t drop = 1; drop <= body.size(); ++drop)
            Send(ann, MESSAGE_PED_RELAY_147, Cut(body, drop));
        EXPECT_EQ(CountOf(MESSAGE_PED_RELAY_147), 0u) << c.name;
    }
    // Another client's ped.
    Send(ann, MESSAGE_PED_RELAY_147, Body([&](CBinaryWriter& w) {
             w.WriteUInt8(1);
             w.WriteInt32(bobPed->GetId());
             w.WriteSingle(1.0f);
         }));
    // Ann sends a well-formed kind 1 body naming Bob's ped, and it is dropped because she does not
    // sync that ped.
    EXPECT_EQ(CountOf(MESSAGE_PED_RELAY_147), 0u);
}

// The death body is ped id, killer id and two bytes. OnPedWasted gets the ped, the killer, the two
// bytes and the reporting client, and the report is never relayed.
TEST_F(PedActions, TheSyncersReportOfADeathMarksThePedDeadAndRaisesOnPedWasted)
{
    auto& wasted = Watch("OnPedWasted");
    auto death = [](const CNetObject* ped, int32_t killer) {
        return Body([&](CBinaryWriter& w) {
            w.WriteInt32(ped->GetId());
            w.WriteInt32(killer);
            w.WriteUInt8(41);
            w.WriteUInt8(7);
        });
    };
    // Not the syncer, and a body cut short: nothing.
    Send(ann, MESSAGE_PED_WASTED, death(bobPed, annPed->GetId()));
    // This body comes from the real syncer but is one byte short.
    Send(ann, MESSAGE_PED_WASTED, Cut(death(annPed, bobPed->GetId()), 1));
    EXPECT_TRUE(wasted.empty());
    EXPECT_FALSE(bobPed->IsDead());
    EXPECT_FALSE(annPed->IsDead());

    Send(ann, MESSAGE_PED_WASTED, death(annPed, bobPed->GetId()));
    EXPECT_TRUE(annPed->IsDead());
    ASSERT_EQ(wasted.size(), 1u);
    EXPECT_EQ(Describe(*wasted[0]), (std::vector<std::string>{Id(annPed), Id(bobPed), "41", "7",
                                                              "client " + std::to_string(ClientOf(ann)->GetIndex())}));
    // A killer id of no element is null; nothing is relayed.
    Send(ann, MESSAGE_PED_WASTED, death(annPed, 9999));
    // An unknown killer id does not block the report: the event still fires, with null as the
    // killer.
    ASSERT_EQ(wasted.size(), 2u);
    EXPECT_EQ(Describe(*wasted[1])[1], "null");
    EXPECT_EQ(CountOf(MESSAGE_PED_WASTED), 0u);
}

// The pickup must be one the sender syncs, and the second id must be a ped. The first four sends
// each break one rule: Bob's pickup, a ped as the pickup, a pickup as the ped, and a cut body.
TEST_F(PedActions, APickupTheSenderSyncsRaisesOnPickupCollectedWithThePed)
{
    CNetObject* annPickup = Element<CNetObject>(ELEMENT_PICKUP, ann);
    CNetObject* bobPickup = Element<CNetObject>(ELEMENT_PICKUP, bob);
    auto& collected = Watch("OnPickupCollected");
    auto pair = [](int32_t pickup, int32_t ped) {
        return Body([&](CBinaryWriter& w) {
            w.WriteInt32(pickup);
            w.WriteInt32(ped);
        });
    };
    Send(ann, MESSAGE_PICKUP_COLLECTED, pair(bobPickup->GetId(), annPed->GetId()));
    Send(ann, MESSAGE_PICKUP_COLLECTED, pair(annPed->GetId(), annPed->GetId()));
    Send(ann, MESSAGE_PICKUP_COLLECTED, pair(annPickup->GetId(), annPickup->GetId()));
    Send(ann, MESSAGE_PICKUP_COLLECTED, Cut(pair(annPickup->GetId(), annPed->GetId()), 1));
    EXPECT_TRUE(collected.empty());
    // Any ped may collect it, the other client's too.
    Send(ann, MESSAGE_PICKUP_COLLECTED, pair(annPickup->GetId(), bobPed->GetId()));
    ASSERT_EQ(collected.size(), 1u);
    EXPECT_EQ(Describe(*collected[0]), (std::vector<std::string>{Id(annPickup), Id(bobPed)}));
    // Collection only raises the event; nothing is sent to any client.
    EXPECT_EQ(CountOf(MESSAGE_PICKUP_COLLECTED), 0u);
}

// ---- Native multiplayer ----

Bytes NativeData(std::optional<uint16_t> tag, uint16_t slot, uint16_t length, const Bytes& data)
{
    // The tagged form puts a uint16 tag first. Both forms then carry the target slot, the declared
    // length and the bytes, which may differ from that length on purpose.
    return Body([&](CBinaryWriter& w) {
        if (tag)
            w.WriteUInt16(*tag);
        w.WriteUInt16(slot);
        w.WriteUInt16(length);
        w.Write(data.data(), data.size());
    });
}

using NativeMultiplayer = GameMessageFixture;

// In both forms the relay goes to the client in the given slot, with the sender's slot written in
// its place and only the declared number of bytes. Lengths of 0, lengths over 4096, lengths above
// the bytes present, and slots that are empty, out of range or the console's all send nothing.
TEST_F(NativeMultiplayer, DataRelaysCarryExactlyTheDeclaredLengthToTheTargetAndDropShorterData)
{
    const uint16_t annSlot = uint16_t(ClientOf(ann)->GetIndex());
    const uint16_t bobSlot = uint16_t(ClientOf(bob)->GetIndex());
    const Bytes data{1, 2, 3, 4, 5, 6};
    for (const std::optional<uint16_t> tag : {std::optional<uint16_t>{}, std::optional<uint16_t>{0x1234}}) {
        const uint32_t id = tag ? MESSAGE_NATIVE_DATA_TAGGED : MESSAGE_NATIVE_DATA;
        struct Case {
            const char* name;
            uint16_t slot;
            uint16_t length;
            Bytes data;
            // The data the target receives; empty for none.
            Bytes relayed;
        };
        // 4096 bytes is the largest length that is passed on; 4097 with enough bytes present is
        // dropped.
        const Bytes big(4096, 0x5A);
        const Case cases[] = {
            {"whole", bobSlot, 6, data, data},
            // Hazard: copying "the rest of the message" let a client push more than it declared.
            {"longer than declared", bobSlot, 4, data, Bytes{1, 2, 3, 4}},
            {"shorter than declared", bobSlot, 7, data, {}},
            {"length 0", bobSlot, 0, data, {}},
            {"length 4096", bobSlot, 4096, big, big},
            {"length 4097", bobSlot, 4097, Concat(big, {0}), {}},
            {"an empty slot", 7, 6, data, {}},
            {"beyond the slots", 300, 6, data, {}},
            {"the console's slot", 255, 6, data, {}},
        };
        for (const Case& c : cases) {
            sender.sent.clear();
            Send(ann, id, NativeData(tag, c.slot, c.length, c.data));
            const std::vector<Sent> relayed = To(bob, id);
            if (c.relayed.empty()) {
                EXPECT_EQ(CountOf(id), 0u) << c.name;
                continue;
            }
            ASSERT_EQ(relayed.size(), 1u) << c.name;
            // The expected relay is rebuilt with Ann's slot and the relayed bytes, so the "longer
            // than declared" case shows that the extra two bytes are cut.
            EXPECT_EQ(relayed[0].body, NativeData(tag, annSlot, uint16_t(c.relayed.size()), c.relayed)) << c.name;
            EXPECT_EQ(relayed[0].priority, PACKET_PRIORITY_LOW) << c.name;
            // Unlike the ped relays, native data goes unsequenced on channel 2, and the flags are
            // compared whole.
            EXPECT_EQ(relayed[0].flags, PACKET_FLAG_UNSEQUENCED) << c.name;
            EXPECT_EQ(relayed[0].channel, 2) << c.name;
            EXPECT_TRUE(To(ann, id).empty()) << c.name;
        }
        // Cut anywhere in the header.
        sender.sent.clear();
        const Bytes whole = NativeData(tag, bobSlot, 6, data);
        // keep stops one short of the whole body, so every prefix from empty up to five data bytes
        // is sent.
        for (size_t keep = 0; keep < whole.size(); ++keep)
            Send(ann, id, Bytes(whole.begin(), whole.begin() + keep));
        EXPECT_EQ(CountOf(id), 0u);
    }
}

// A relay is blocked only when both clients are in a match and their match bytes differ; one side
// in a match, or both in the same match, still passes.
TEST_F(NativeMultiplayer, ClientsInDifferentMatchesDoNotHearEachOther)
{
    const uint16_t bobSlot = uint16_t(ClientOf(bob)->GetIndex());
    struct Case {
        const char* name;
        bool annIn;
        int8_t annMatch;
        bool bobIn;
        int8_t bobMatch;
        bool relayed;
    };
    const Case cases[] = {
        {"neither in a match", false, 1, false, 2, true},
        {"only the sender", true, 1, false, 2, true},
        {"only the target", false, 1, true, 2, true},
        {"the same match", true, 3, true, 3, true},
        {"different matches", true, 1, true, 2, false},
    };
    for (const Case& c : cases) {
        // After Reset the setting and both clients are set up again, as in the fixture
        // constructor.
        Reset();
        server->GetSettings().m_ivNativeMultiplayer = true;
        ann = JoinReady("Ann");
        bob = JoinReady("Bob");
        if (c.annIn)
            Send(ann, MESSAGE_MATCH_JOINED, {uint8_t(c.annMatch)});
        if (c.bobIn)
            Send(bob, MESSAGE_MATCH_JOINED, {uint8_t(c.bobMatch)});
        sender.sent.clear();
        Send(ann, MESSAGE_NATIVE_DATA, NativeData({}, bobSlot, 1, {9}));
        EXPECT_EQ(To(bob, MESSAGE_NATIVE_DATA).size(), c.relayed ? 1u : 0u) << c.name;
    }
}

// Bob's own message stores the host data, and Ann's query is answered with Bob's slot followed by
// the stored bytes. Before anything is stored, the answer is the slot and a single 0.
TEST_F(NativeMultiplayer, HostDataIsStoredAndAnsweredToAQuery)
{
    CRovaClient* bobClient = Client(bob);
    const uint16_t bobSlot = uint16_t(bobClient->GetIndex());
    // Clears the record, queries Bob's slot and returns the one answer sent to Ann, or empty bytes
    // when the expectation failed.
    auto answer = [&]() {
        sender.sent.clear();
        Send(ann, MESSAGE_HOST_DATA_QUERY, Body([&](CBinaryWriter& w) { w.WriteUInt16(bobSlot); }));
        const std::vector<Sent> answers = To(ann, MESSAGE_HOST_DATA_ANSWER);
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Bytes{} : answers[0].body;
    };
    const Bytes slot = Body([&](CBinaryWriter& w) { w.WriteUInt16(bobSlot); });
    EXPECT_EQ(answer(), Concat(slot, {0}));

    // The body 1, 3, 'a', 'b', 'c' is stored and echoed whole: a leading 1, a length of 3 and
    // three bytes.
    Send(bob, MESSAGE_HOST_DATA, {1, 3, 'a', 'b', 'c'});
    EXPECT_EQ(answer(), Concat(slot, {1, 3, 'a', 'b', 'c'}));
    // Fewer bytes than the length says leave the data as it was.
    Send(bob, MESSAGE_HOST_DATA, {1, 4, 'x', 'y'});
    Send(bob, MESSAGE_HOST_DATA, {1});
    Send(bob, MESSAGE_HOST_DATA, {});
    EXPECT_EQ(answer(), Concat(slot, {1, 3, 'a', 'b', 'c'}));
    // The longest data a length byte can give.
    Bytes longest{1, 255};
    // resize fills 255 bytes after the two header bytes, giving 257 bytes in all.
    longest.resize(2 + 255, 0x77);
    Send(bob, MESSAGE_HOST_DATA, longest);
    EXPECT_EQ(answer(), Concat(slot, Bytes(longest.begin(), longest.end())));
    // A leading 0 clears the stored data, and the answer goes back to the slot and 0.
    Send(bob, MESSAGE_HOST_DATA, {0});
    EXPECT_FALSE(bobClient->HasHostData());
    EXPECT_EQ(answer(), Concat(slot, {0}));

    // Empty slots, slots beyond 255 and queries cut short get no answer.
    sender.sent.clear();
    Send(ann, MESSAGE_HOST_DATA_QUERY, Body([](CBinaryWriter& w) { w.WriteUInt16(9); }));
    Send(ann, MESSAGE_HOST_DATA_QUERY, Body([](CBinaryWriter& w) { w.WriteUInt16(256 + 1); }));
    Send(ann, MESSAGE_HOST_DATA_QUERY, {0});
    EXPECT_EQ(CountOf(MESSAGE_HOST_DATA_ANSWER), 0u);
}

// With native multiplayer off, none of the four messages sends anything, and the host data is not
// stored.
TEST_F(NativeMultiplayer, WithTheSettingOffTheRelaysAndHostDataDoNothing)
{
    server->GetSettings().m_ivNativeMultiplayer = false;
    const uint16_t bobSlot = uint16_t(ClientOf(bob)->GetIndex());
    Send(ann, MESSAGE_NATIVE_DATA, NativeData({}, bobSlot, 1, {9}));
    Send(ann, MESSAGE_NATIVE_DATA_TAGGED, NativeData(uint16_t(1), bobSlot, 1, {9}));
    Send(bob, MESSAGE_HOST_DATA, {1, 1, 'a'});
    Send(ann, MESSAGE_HOST_DATA_QUERY, Body([&](CBinaryWriter& w) { w.WriteUInt16(bobSlot); }));
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_FALSE(Client(bob)->HasHostData());
}

// ---- Matches ----

using Matches = GameMessageFixture;

// Ann requests with byte 2. With native multiplayer on and a game mode other than -1, the answer
// is a quick match of mode then episode; otherwise it is an episode answer. An episode of -1 falls
// back to the request's 2. With the setting off, the answer is mode -1 with the configured episode
// 0. The answered values are also kept in Ann's client, and Bob gets nothing.
TEST_F(Matches, ASessionRequestAnswersAQuickMatchOrTheEpisodeAsTheSettingsSay)
{
    struct Case {
        const char* name;
        bool native;
        int gameMode;
        int episode;
        uint32_t answer;
        int32_t answeredMode;
        int32_t answeredEpisode;
    };
    const Case cases[] = {
        {"quick match, the client's episode", true, 8, -1, MESSAGE_QUICK_MATCH, 8, 2},
        {"quick match, the configured episode", true, 3, 1, MESSAGE_QUICK_MATCH, 3, 1},
        {"no game mode", true, -1, -1, MESSAGE_MATCH_EPISODE, -1, 2},
        {"native multiplayer off", false, 8, 0, MESSAGE_MATCH_EPISODE, -1, 0},
    };
    for (const Case& c : cases) {
        CServerSettings& settings = server->GetSettings();
        settings.m_ivNativeMultiplayer = c.native;
        settings.m_ivGameMode = c.gameMode;
        settings.m_ivEpisode = c.episode;
        sender.sent.clear();
        Send(ann, MESSAGE_MATCH_REQUEST, {2});
        const std::vector<Sent> answers = To(ann, c.answer);
        ASSERT_EQ(answers.size(), 1u) << c.name;
        // The expected body leaves the mode out of the episode answer.
        const Bytes expected = Body([&](CBinaryWriter& w) {
            if (c.answer == MESSAGE_QUICK_MATCH)
                w.WriteInt32(c.answeredMode);
            w.WriteInt32(c.answeredEpisode);
        });
        EXPECT_EQ(answers[0].body, expected) << c.name;
        EXPECT_EQ(Client(ann)->GetMatchGameMode(), c.answeredMode) << c.name;
        EXPECT_EQ(Client(ann)->GetMatchEpisode(), c.answeredEpisode) << c.name;
        EXPECT_TRUE(To(bob, c.answer).empty()) << c.name;
    }
}

// The handler calls PreventDefault on the event object passed first. The watch still records the
// client and request byte 4, but no answer is sent and the client's mode stays at -1.
TEST_F(Matches, AScriptThatPreventsTheSessionLeavesTheRequestUnanswered)
{
    auto& requests = Watch("OnRequestSession");
    AddHandler("OnRequestSession", MakeStrong<CLambdaFunction>([](const CArgumentArray& arguments, CReturnValue*) {
                   static_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject())->PreventDefault();
                   return true;
               }));
    Send(ann, MESSAGE_MATCH_REQUEST, {4});
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Describe(*requests[0]),
              (std::vector<std::string>{"client " + std::to_string(ClientOf(ann)->GetIndex()), "4"}));
    EXPECT_EQ(CountOf(MESSAGE_QUICK_MATCH) + CountOf(MESSAGE_MATCH_EPISODE), 0u);
    EXPECT_EQ(Client(ann)->GetMatchGameMode(), -1);
}

// Match state is two signed bytes, episode then mode, so 0xFE is stored as -2, and a single byte
// is ignored. An empty match joined changes nothing. After {0xFF} the client is in a match, its
// episode reads -1, and the mode 5 stays. An empty state byte leaves 0, and 200 is stored for Ann
// alone. None of these messages gets a reply.
TEST_F(Matches, MatchStateMatchJoinedAndTheStateByteAreStoredInTheClient)
{
    CRovaClient* client = Client(ann);
    Send(ann, MESSAGE_MATCH_STATE, {0xFE, 0x05});
    EXPECT_EQ(client->GetMatchEpisode(), -2);
    EXPECT_EQ(client->GetMatchGameMode(), 5);
    Send(ann, MESSAGE_MATCH_STATE, {0x01});
    EXPECT_EQ(client->GetMatchEpisode(), -2) << "a missing byte changes nothing";
    EXPECT_FALSE(client->IsInMatch());
    Send(ann, MESSAGE_MATCH_JOINED, {});
    EXPECT_FALSE(client->IsInMatch());
    Send(ann, MESSAGE_MATCH_JOINED, {0xFF});
    EXPECT_TRUE(client->IsInMatch());
    EXPECT_EQ(client->GetMatchEpisode(), -1);
    EXPECT_EQ(client->GetMatchGameMode(), 5);
    Send(ann, MESSAGE_STATE_BYTE, {});
    EXPECT_EQ(client->GetStateByte(), 0);
    Send(ann, MESSAGE_STATE_BYTE, {200});
    EXPECT_EQ(client->GetStateByte(), 200);
    EXPECT_EQ(Client(bob)->GetStateByte(), 0);
    EXPECT_TRUE(sender.sent.empty());
}

// ---- Native events ----

Bytes NativeEvent(uint8_t type, const Bytes& first, const Bytes& second, std::optional<uint16_t> firstLength = {})
{
    // Writes a type byte, then two length-prefixed blocks; firstLength lets the declared first
    // length differ from the bytes written.
    return Body([&](CBinaryWriter& w) {
        w.WriteUInt8(type);
        w.WriteUInt16(firstLength ? *firstLength : uint16_t(first.size()));
        w.Write(first.data(), first.size());
        w.WriteUInt16(uint16_t(second.size()));
        w.Write(second.data(), second.size());
    });
}

using NativeEvents = GameMessageFixture;

// Types 3, 0 and 26 are known and named in the event. The arguments are client, type, name and the
// two blocks, with an empty block passed as null. The second block may be 1024 bytes long.
TEST_F(NativeEvents, AWholeEventOfAKnownTypeRaisesOnAddIVNetworkEventWithItsName)
{
    auto& events = Watch("OnAddIVNetworkEvent");
    const std::string annClient = "client " + std::to_string(ClientOf(ann)->GetIndex());
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(3, {0xDE, 0xAD}, {0x01}));
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(0, {}, Bytes(1024, 0x10)));
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(26, {}, {}));
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(Describe(*events[0]),
              (std::vector<std::string>{annClient, "3", "'WEAPON_DAMAGE_EVENT'", "bytes de ad", "bytes 01"}));
    EXPECT_EQ(Describe(*events[1])[2], "'REQUEST_CONTROL_EVENT'");
    EXPECT_EQ(Describe(*events[1])[3], "null");
    EXPECT_EQ(Describe(*events[2]),
              (std::vector<std::string>{annClient, "26", "'HOST_VARIABLES_VERIFY_EVENT'", "null", "null"}));

    // Each of these is rejected and none raises the event: type 27, a 1025-byte first block, a
    // first length of 2 over one byte, and every prefix of a whole event.
    events.clear();
    const Bytes whole = NativeEvent(3, {1, 2}, {3});
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(27, {1}, {2}));
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(3, Bytes(1025, 0), {}));
    Send(ann, MESSAGE_NATIVE_EVENT, NativeEvent(3, {1}, {}, uint16_t(2)));
    for (size_t keep = 0; keep < whole.size(); ++keep)
        Send(ann, MESSAGE_NATIVE_EVENT, Bytes(whole.begin(), whole.begin() + keep));
    EXPECT_TRUE(events.empty());
}

} // namespace
