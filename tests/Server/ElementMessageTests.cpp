// The clients' element messages driven through the server's message table with a recording
// transport: sync records in (4), released elements (12), syncer requests (31), the streaming
// switch (33), and the sync relay out, split into messages that each fit one datagram.

#include "Multiplayer/NetObjectTestSupport.h"

#include "RovaServer.h"
#include "ServerStartup.h"

#include "Engine/LambdaFunction.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

using namespace MultiplayerTest;

namespace {

// Type, id, Int32 and Single: what a test element's sync record holds.
constexpr uint16_t TestRecordSize = 16;

// One sync record to encode. `size` is the declared length written before the fields, and it may
// differ from the 16 bytes actually built, so a test can make a record that claims fewer or more
// bytes than its fields.
struct tRecord {
    uint16_t size = TestRecordSize;
    int32_t type = ELEMENT_DUMMY;
    int32_t id = 0;
    int32_t value = 0;
    // Bytes after the value and the Single (a record longer than its fields).
    size_t extra = 0;
};

// A message 4 body: the count, then each record's size and bytes (as many as fit its size).
Bytes SyncMessage(const std::vector<tRecord>& records, std::optional<uint16_t> count = std::nullopt)
{
    Packet body;
    CBinaryWriter writer(&body);
    // An explicit count lets a test declare more records than the body actually encodes.
    writer.WriteUInt16(count ? *count : uint16_t(records.size()));
    for (const tRecord& record : records) {
        Packet fields;
        CBinaryWriter out(&fields);
        out.WriteInt32(record.type);
        out.WriteInt32(record.id);
        out.WriteInt32(record.value);
        // The Single is always 1.5; the tests only look at the Int32 value.
        out.WriteSingle(1.5f);
        for (size_t i = 0; i < record.extra; ++i)
            out.WriteUInt8(0xAB);
        writer.WriteUInt16(record.size);
        // Only min(size, built length) bytes follow the size field. A size of 12 writes type, id
        // and value; a size of 19 with extra 3 writes all 19; a size of 4 writes just the type, so
        // the next record's size field comes straight after it.
        writer.Write(fields.GetData(), std::min<size_t>(record.size, fields.GetSize()));
    }
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

// The body of a release message: a UInt16 count followed by each Int32 id, with the count taken
// from the vector.
Bytes Ids(const std::vector<int32_t>& ids)
{
    Packet body;
    CBinaryWriter writer(&body);
    writer.WriteUInt16(uint16_t(ids.size()));
    for (int32_t id : ids)
        writer.WriteInt32(id);
    return Bytes(body.GetData(), body.GetData() + body.GetSize());
}

// The value's four bytes in host byte order, used as the body of syncer requests.
Bytes Int32Body(int32_t value)
{
    Bytes bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
}

// The ids of the records in one message 4 body; every record must be whole.
std::vector<int32_t> SyncIds(const Bytes& body)
{
    std::vector<int32_t> ids;
    BodyReader reader(body);
    const uint16_t count = reader.Read<uint16_t>();
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t size = reader.Read<uint16_t>();
        Bytes record(size);
        EXPECT_TRUE(reader.reader.Read(record.data(), size));
        int32_t id = 0;
        // The id is the second Int32 of a record, right after the four-byte type.
        std::memcpy(&id, record.data() + 4, 4);
        ids.push_back(id);
    }
    // Any bytes left over after the declared count fail the test, so a relayed message must hold
    // exactly its records.
    EXPECT_TRUE(reader.AtEnd());
    return ids;
}

// Each test starts with a server whose network layer is fed raw messages directly and whose
// outgoing messages land in `sender`, and with two clients, Ann and Bob, already joined and ready.
struct ElementMessageFixture : ::testing::Test {
    ElementMessageFixture()
    {
        context.SetConsole(nullptr);
        // The server is built only after the global context points here. The destructor destroys
        // it before clearing that pointer.
        GGlobal.m_pContext = &context;
        server = std::make_unique<CRovaServer>(sender);
        AddScriptEngines(*server);
        AttachGameManager(*server);
        server->CreateConsoleClient();
        ann = JoinReady("Ann");
        bob = JoinReady("Bob");
    }
    ~ElementMessageFixture() override
    {
        server.reset();
        GGlobal.m_pContext = nullptr;
    }

    CNetObjectMgr& Manager() { return *server->GetManager(); }

    // Delivers a message as if `peer` had sent it: the id and body go into a Packet, which is
    // copied out and handed to the network's packet event.
    void Send(NetPeer peer, uint32_t id, const Bytes& body = {})
    {
        Packet message(id);
        message.Write(body.data(), body.size());
        // A heap copy of exactly the message's size: a read past its end is a sanitizer report.
        auto copy = std::make_unique<uint8_t[]>(message.GetSize());
        std::copy(message.GetData(), message.GetData() + message.GetSize(), copy.get());
        server->GetNetwork().PacketEvent(peer, copy.get(), message.GetSize());
    }
    // Connects a new peer and sends its join request, anticheat and client-ready messages in that
    // order, after which the client must count as joined.
    NetPeer JoinReady(const std::string& nickname)
    {
        // Pre-increment makes the first id 1, so no joined client equals the default NetPeer{}
        // that Element takes as its default argument.
        const NetPeer peer{++lastPeer};
        server->GetNetwork().OnConnect(peer);
        Packet join;
        CBinaryWriter writer(&join);
        writer.WriteUInt32(0);
        const uint32_t version[4] = {1, 0, 0, 0};
        writer.WriteUInt32(version, 4);
        writer.WriteString("");
        writer.WriteUInt16(uint16_t(nickname.size()));
        writer.Write(nickname.data(), nickname.size());
        writer.WriteUInt8(1);
        Send(peer, MESSAGE_JOIN_REQUEST, Bytes(join.GetData(), join.GetData() + join.GetSize()));
        Send(peer, MESSAGE_ANTICHEAT, Bytes(4, 0));
        Send(peer, MESSAGE_CLIENT_READY);
        EXPECT_TRUE(Client(peer) && Client(peer)->IsJoined());
        return peer;
    }
    // Yields null for a peer with no machine, which is how the tests check whether a sender kept
    // or lost its slot.
    CNetMachine* Client(NetPeer peer) { return server->GetMachines().GetMachineFromPeer(peer); }

    // A registered element that streams to everyone regardless of distance, created on both
    // clients, synced by `syncer` (or nobody).
    CTestElement* Element(NetPeer syncer = NetPeer{})
    {
        auto element = MakeStrong<CTestElement>(&Manager());
        element->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, false);
        element->SetNetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
        element->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
        EXPECT_TRUE(Manager().RegisterNetObject(element));
        // Sending the create packet to both clients is what lets either of them later sync,
        // release or request this element.
        Manager().SendCreatePacket(Client(ann), element);
        Manager().SendCreatePacket(Client(bob), element);
        // Passing false here makes this an ordinary syncer, unlike the forced one set in the
        // syncer-request test.
        element->SetSyncer(syncer ? Client(syncer) : nullptr, false);
        return element.Get();
    }

    Context context;
    // Records each outgoing message per peer and lets a test set how many unreliable messages a
    // peer still has queued.
    CRecordingSender sender;
    std::unique_ptr<CRovaServer> server;
    uint64_t lastPeer = 0;
    NetPeer ann;
    NetPeer bob;
};

} // namespace

TEST_F(ElementMessageFixture, MalformedSyncRecordsAreDroppedWithoutTakingTheNextRecordsBytes)
{
    struct Case {
        const char* what;
        tRecord bad;
        // Whether the good record after it is still read.
        bool nextApplied;
    };
    // Ann syncs `synced` and Bob syncs `other`, so `other` is the element Ann must never be able
    // to move.
    CTestElement* synced = Element(ann);
    CTestElement* other = Element(bob);
    const std::vector<Case> cases = {
        {"well formed", {TestRecordSize, ELEMENT_DUMMY, synced->GetId(), 5}, true},
        {"size shorter than the fields", {TestRecordSize - 4, ELEMENT_DUMMY, synced->GetId(), 5}, true},
        {"size longer than the fields", {TestRecordSize + 3, ELEMENT_DUMMY, synced->GetId(), 5, 3}, true},
        {"unknown id", {TestRecordSize, ELEMENT_DUMMY, 30000, 5}, true},
        {"negative id", {TestRecordSize, ELEMENT_DUMMY, -7, 5}, true},
        {"an element another client syncs", {TestRecordSize, ELEMENT_DUMMY, other->GetId(), 5}, true},
        // The size field itself cannot hold the identifier: nothing after it can be trusted.
        {"size below the identifier", {4, ELEMENT_DUMMY, synced->GetId(), 5}, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        synced->syncValue = 0;
        other->syncValue = 0;
        // Each case sends a bad record and then a good one that sets `synced` to 9. In the short
        // case the bad record declares 12 bytes and carries 12, so the reader steps over exactly
        // those and lands on the good record's size field.
        Send(ann, MESSAGE_ELEMENT_SYNC, SyncMessage({test.bad, {TestRecordSize, ELEMENT_DUMMY, synced->GetId(), 9}}));
        EXPECT_EQ(synced->syncValue, test.nextApplied ? 9 : 0);
        EXPECT_EQ(other->syncValue, 0) << "a client never moves what another syncs";
    }

    // A declared size past the end of the message ends it.
    synced->syncValue = 0;
    Bytes cut = SyncMessage({{TestRecordSize, ELEMENT_DUMMY, synced->GetId(), 5}});
    // Dropping the last byte leaves the only record one byte short of its declared 16.
    cut.resize(cut.size() - 1);
    Send(ann, MESSAGE_ELEMENT_SYNC, cut);
    EXPECT_EQ(synced->syncValue, 0);
    // A count larger than the records that follow ends at the last whole one.
    Send(ann, MESSAGE_ELEMENT_SYNC, SyncMessage({{TestRecordSize, ELEMENT_DUMMY, synced->GetId(), 6}}, 50));
    EXPECT_EQ(synced->syncValue, 6);
    // An empty body and a single byte cannot even hold the UInt16 count.
    Send(ann, MESSAGE_ELEMENT_SYNC, {});
    Send(ann, MESSAGE_ELEMENT_SYNC, {1});
    EXPECT_TRUE(Client(ann)) << "malformed sync never costs the sender its slot";
}

TEST_F(ElementMessageFixture, SyncFromTheSyncerIsRelayedToTheOtherClientsButNotBackToIt)
{
    CTestElement* synced = Element(ann);
    Send(ann, MESSAGE_ELEMENT_SYNC, SyncMessage({{TestRecordSize, ELEMENT_DUMMY, synced->GetId(), 77}}));
    // Applying the record marks the element as pending for Bob, who does not have the new state
    // yet.
    EXPECT_TRUE(synced->IsSyncPendingFor(Client(bob)->GetIndex()));
    sender.sent.clear();
    // Clearing the recorded messages and the write counter means only what the sync pass itself
    // sends is checked.
    synced->syncWrites = 0;
    Manager().SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    EXPECT_TRUE(sender.SentTo(ann).empty()) << "the syncer already knows its own state";
    const auto toBob = sender.SentTo(bob);
    ASSERT_EQ(toBob.size(), 1u);
    EXPECT_EQ(toBob[0].id, uint32_t(MESSAGE_ELEMENT_SYNC));
    EXPECT_EQ(toBob[0].channel, 1);
    EXPECT_EQ(SyncIds(toBob[0].body), std::vector<int32_t>{synced->GetId()});
    // Skip the count, check the record size, skip type and id, then read back the value Ann sent.
    BodyReader reader(toBob[0].body);
    reader.Read<uint16_t>();
    EXPECT_EQ(reader.Read<uint16_t>(), TestRecordSize);
    reader.Read<int32_t>();
    reader.Read<int32_t>();
    EXPECT_EQ(reader.Read<int32_t>(), 77);
    // Delivering the record clears Bob's pending mark.
    EXPECT_FALSE(synced->IsSyncPendingFor(Client(bob)->GetIndex()));
}

// Hazards: a client that cannot keep up had every pass queued behind the last, for seconds; and
// skipping a client for a whole pass whenever its last one had not quite left halved its sync rate
// as soon as the transport got busy. Each step follows the one before.
TEST_F(ElementMessageFixture, AClientWhoseEarlierSyncStillWaitsIsServedAsSoonAsItHasLeft)
{
    CTestElement* fromAnn = Element(ann);
    CTestElement* fromBob = Element(bob);
    // PASS runs a full sync pass; BETWEEN_PASSES only serves clients that an earlier pass
    // deferred.
    enum eWhen { PASS, BETWEEN_PASSES };
    struct Step {
        const char* what;
        eWhen when;
        // The number of unreliable messages the recording sender reports as still waiting for Bob
        // when the step runs.
        uint32_t bobQueued;
        ePacketFlags flags;
        bool bobServed;
        bool annServed;
    };
    // Traced: with 1 queued, a pass defers Bob but serves Ann. When Bob's queue reaches 0, the
    // next between-passes call serves him. Another call right after sends nothing, because he is
    // no longer deferred.
    const Step steps[] = {
        {"a pass with nothing queued", PASS, 0, PACKET_FLAG_NONE, true, true},
        {"a pass while Bob's earlier sync waits defers him", PASS, 1, PACKET_FLAG_NONE, false, true},
        {"between passes, still waiting", BETWEEN_PASSES, 1, PACKET_FLAG_NONE, false, false},
        {"between passes, Bob's queue has emptied", BETWEEN_PASSES, 0, PACKET_FLAG_NONE, true, false},
        {"a deferred client is served once", BETWEEN_PASSES, 0, PACKET_FLAG_NONE, false, false},
        {"unsequenced sync waits the same way", PASS, 2, PACKET_FLAG_UNSEQUENCED, false, true},
        {"a pass that finds Bob free serves him", PASS, 0, PACKET_FLAG_UNSEQUENCED, true, true},
        {"and ends his deferral", BETWEEN_PASSES, 0, PACKET_FLAG_UNSEQUENCED, false, false},
        {"reliable sync is never held back", PASS, 3, PACKET_FLAG_RELIABLE, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Every step re-marks both elements as pending for all clients, so whatever is sent comes
        // from that step alone.
        sender.queuedUnreliable[bob.id] = step.bobQueued;
        fromAnn->SetSyncPendingForAll();
        fromBob->SetSyncPendingForAll();
        sender.sent.clear();
        if (step.when == PASS)
            Manager().SyncPass(PACKET_PRIORITY_LOW, step.flags);
        else
            Manager().ServeDeferredSync(PACKET_PRIORITY_LOW, step.flags);
        const auto toBob = sender.SentTo(bob);
        ASSERT_EQ(toBob.size(), step.bobServed ? 1u : 0u);
        if (step.bobServed) {
            // Bob only receives Ann's element: his own is never relayed back to him as its syncer.
            EXPECT_EQ(SyncIds(toBob[0].body), std::vector<int32_t>{fromAnn->GetId()});
            EXPECT_EQ(toBob[0].flags, step.flags);
        }
        // A deferred client keeps its pending sync for when it is served.
        EXPECT_EQ(fromAnn->IsSyncPendingFor(Client(bob)->GetIndex()), !step.bobServed);
        const auto toAnn = sender.SentTo(ann);
        ASSERT_EQ(toAnn.size(), step.annServed ? 1u : 0u) << "a slow client never holds back the others";
        if (step.annServed) {
            EXPECT_EQ(SyncIds(toAnn[0].body), std::vector<int32_t>{fromBob->GetId()});
        }
    }
}

TEST_F(ElementMessageFixture, SyncToAClientIsSplitIntoMessagesThatEachFitOneDatagram)
{
    // 100 elements synced by Ann reach Bob: about 1.8 KB of records.
    std::vector<int32_t> expected;
    std::vector<CTestElement*> elements;
    // Ids are collected in creation order, which the relay is expected to reproduce across all its
    // messages.
    for (int i = 0; i < 100; ++i) {
        elements.push_back(Element(ann));
        expected.push_back(elements.back()->GetId());
    }
    // A third client that has nothing gets nothing.
    const NetPeer cat = JoinReady("Cat");
    sender.sent.clear();
    // Zeroing the counters means the check after the pass counts only the writes made by that one
    // pass.
    for (CTestElement* element : elements)
        element->syncWrites = 0;
    Manager().SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);

    const auto toBob = sender.SentTo(bob);
    // About 1.8 KB of records cannot fit in one message under the budget, so at least two must go
    // out.
    ASSERT_GE(toBob.size(), 2u);
    std::vector<int32_t> received;
    for (const auto& message : toBob) {
        EXPECT_EQ(message.id, uint32_t(MESSAGE_ELEMENT_SYNC));
        // The header size is added because the budget covers the whole message, not just its body.
        EXPECT_LE(message.body.size() + PACKET_HEADER_SIZE, CNetObjectMgr::SyncMessageBudget);
        const auto ids = SyncIds(message.body);
        received.insert(received.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(received, expected) << "every record once, in slot order";
    // Cat joined after the elements were created for Ann and Bob only, so the pass has nothing to
    // send it.
    EXPECT_TRUE(sender.SentTo(cat).empty());
    for (CTestElement* element : elements)
        EXPECT_EQ(element->syncWrites, 1) << "each record is written once per pass";
}

TEST_F(ElementMessageFixture, ReleasedElementsLoseTheClientAndAlwaysExistForSyncerElementsAreDestroyed)
{
    CTestElement* kept = Element(bob);
    CTestElement* ownedByAnn = Element(ann);
    // With this flag set, Ann releasing the element destroys it instead of just dropping her from
    // it.
    ownedByAnn->SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    CTestElement* after = Element(bob);
    // The strong reference keeps the object alive after it is destroyed, so IsRegistered can still
    // be asked.
    Strong<CTestElement> held(ownedByAnn);
    const int32_t annIndex = Client(ann)->GetIndex();

    // 31000 matches no element; it is skipped without ending the message, and `after` is still
    // released.
    Send(ann, MESSAGE_DELETE_ELEMENTS, Ids({kept->GetId(), 31000, ownedByAnn->GetId(), after->GetId()}));
    EXPECT_FALSE(kept->IsCreatedFor(annIndex));
    // Only the sender is dropped; Bob still has the element.
    EXPECT_TRUE(kept->IsCreatedFor(Client(bob)->GetIndex()));
    EXPECT_FALSE(held->IsRegistered()) << "its syncer let go of an element that always exists for it";
    // The ids after a destroyed element are still handled.
    EXPECT_FALSE(after->IsCreatedFor(annIndex));

    // A count past the ids, and a cut id, end the message without harm.
    CTestElement* late = Element(bob);
    Bytes cut = Ids({late->GetId(), 5});
    // Cutting two bytes leaves the second id half present while the count still says two, yet the
    // first id is still released.
    cut.resize(cut.size() - 2);
    Send(ann, MESSAGE_DELETE_ELEMENTS, cut);
    EXPECT_FALSE(late->IsCreatedFor(annIndex));
}

TEST_F(ElementMessageFixture, AClientCannotReleaseItsOwnPlayer)
{
    auto player = MakeStrong<CTestElement>(&Manager(), ELEMENT_PLAYER);
    player->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    player->SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    ASSERT_TRUE(Manager().RegisterNetObject(player));
    Client(ann)->SetPlayer(player);
    Manager().SendCreatePacket(Client(ann), player);
    player->SetSyncer(Client(ann), false);
    // Even with always-exist-for-syncer set, a release of the client's own player leaves it
    // registered and still created for Ann.
    Send(ann, MESSAGE_DELETE_ELEMENTS, Ids({player->GetId()}));
    EXPECT_TRUE(player->IsRegistered());
    EXPECT_TRUE(player->IsCreatedFor(Client(ann)->GetIndex()));
}

TEST_F(ElementMessageFixture, SyncerRequestsAreHonouredOnlyForElementsTheClientHasAndThatAreNotForced)
{
    CTestElement* shared = Element(bob);
    Send(ann, MESSAGE_SYNCER_REQUEST, Int32Body(shared->GetId()));
    EXPECT_EQ(shared->GetSyncer(), Client(ann));

    CTestElement* forced = Element();
    // The true argument forces Bob as syncer, and a request cannot take the element from him.
    forced->SetSyncer(Client(bob), true);
    Send(ann, MESSAGE_SYNCER_REQUEST, Int32Body(forced->GetId()));
    EXPECT_EQ(forced->GetSyncer(), Client(bob));

    CTestElement* notThere = Element(bob);
    // Clearing Ann's created mark makes the element one she does not have, so her request is
    // refused.
    Manager().GetElement(notThere->GetId())->SetCreatedFor(Client(ann)->GetIndex(), false);
    Send(ann, MESSAGE_SYNCER_REQUEST, Int32Body(notThere->GetId()));
    EXPECT_EQ(notThere->GetSyncer(), Client(bob));

    // Ids -1 and 32767 match no element, two bytes cannot hold an Int32, and an empty body holds
    // nothing; all are ignored without dropping Ann.
    for (const Bytes& body : {Int32Body(-1), Int32Body(32767), Bytes{1, 0}, Bytes{}})
        Send(ann, MESSAGE_SYNCER_REQUEST, body);
    EXPECT_TRUE(Client(ann));
}

TEST_F(ElementMessageFixture, TheStreamingSwitchTurnsCreationOffAndOnForTheSender)
{
    struct Case {
        Bytes body;
        bool enabled;
    };
    // Any nonzero byte turns streaming on, as 7 shows, and an empty body counts as off.
    const std::vector<Case> cases = {{{0}, false}, {{1}, true}, {{0}, false}, {{7}, true}, {{}, false}};
    for (const Case& test : cases) {
        Send(ann, MESSAGE_STREAMING_SWITCH, test.body);
        EXPECT_EQ(Client(ann)->IsStreamingEnabled(), test.enabled);
    }
    // Ann's switch leaves Bob's streaming untouched.
    EXPECT_TRUE(Client(bob)->IsStreamingEnabled());
}

TEST_F(ElementMessageFixture, ElementsAreDestroyedAtShutdownWhileTheGamePartOfTheServerStillExists)
{
    // Hazard: resources and elements used to go in the base destructor, after the game's own part
    // of the server was gone, while their handlers could still reach it.
    Element();
    Element(ann);
    // The handler tests the base pointer during destruction: dynamic_cast yields CRovaServer only
    // while the derived part has not yet been destroyed.
    CBaseServer* base = server.get();
    std::vector<bool> seenWithGame;
    auto handler = MakeStrong<CLambdaFunction>([&](const CArgumentArray&, CReturnValue*) {
        seenWithGame.push_back(dynamic_cast<CRovaServer*>(base) != nullptr);
        return true;
    });
    server->GetEventHandlers()->GetEventType("OnElementDestroy")->AddHandler(
        MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    server.reset();
    // Two elements were made, so two destroy events, both seen while the derived part still
    // existed.
    EXPECT_EQ(seenWithGame, (std::vector<bool>{true, true}));
}

TEST_F(ElementMessageFixture, ADepartingClientGivesUpSyncOwnershipItsTransientElementsAndItsPlayer)
{
    CTestElement* shared = Element(bob);
    auto onlyBobs = MakeStrong<CTestElement>(&Manager());
    onlyBobs->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, false);
    // Transient and created only for Bob, so nobody keeps it once Bob leaves.
    onlyBobs->SetNetFlag(NETOBJECT_TRANSIENT, true);
    ASSERT_TRUE(Manager().RegisterNetObject(onlyBobs));
    Manager().SendCreatePacket(Client(bob), onlyBobs);
    auto player = MakeStrong<CTestElement>(&Manager(), ELEMENT_PLAYER);
    ASSERT_TRUE(Manager().RegisterNetObject(player));
    Client(bob)->SetPlayer(player);
    // The player is created for Ann, so Ann is among the clients told when it is removed.
    Manager().SendCreatePacket(Client(ann), player);
    const int32_t bobIndex = Client(bob)->GetIndex();
    const int32_t transientId = onlyBobs->GetId();
    const int32_t playerId = player->GetId();

    sender.sent.clear();
    Send(bob, MESSAGE_QUIT);
    EXPECT_EQ(Client(bob), nullptr);
    EXPECT_EQ(shared->GetSyncer(), nullptr);
    EXPECT_EQ(shared->GetMachineState(bobIndex), MACHINE_STATE_EXISTS_FOR);
    EXPECT_TRUE(shared->IsRegistered());
    EXPECT_FALSE(onlyBobs->IsRegistered()) << "a transient element nobody owns any more goes";
    EXPECT_FALSE(player->IsRegistered());
    std::vector<int32_t> removed;
    // Ids from every delete message sent to Ann are gathered and sorted, so neither their order
    // nor how they are split across messages matters.
    for (const auto& message : sender.SentTo(ann)) {
        if (message.id == MESSAGE_DELETE_ELEMENTS) {
            const auto ids = DeleteIds(message.body);
            removed.insert(removed.end(), ids.begin(), ids.end());
        }
    }
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ(removed, (std::vector<int32_t>{transientId, playerId}));
}
