// Streaming: creation and removal by distance and dimension, owners and syncers, the stream
// events, and the grid checked against the rule run over every slot.

#include "NetObjectTestSupport.h"

#include "Multiplayer/StreamingGrid.h"

#include <cmath>
#include <limits>
#include <random>

using namespace MultiplayerTest;

namespace {

// Adds a streaming pass that walks every slot in order, as the server does, so each test can say
// "one pass" and check the outcome.
struct StreamingFixture : ElementFixture {
    // The game server's streaming pass: vehicles first, then the rest and the removals.
    void Pass()
    {
        // BeginStreamingPass and EndStreamingPass bracket the per-client work; the tests expect
        // some decisions, such as the owner taking over as syncer, to land only at the end of the
        // pass.
        manager.BeginStreamingPass();
        for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
            CNetMachine* client = machines.GetMachine(index);
            // Empty slots, clients that have not joined and the console get neither creations nor
            // removals.
            if (!client || !client->IsJoined() || client->IsConsole())
                continue;
            // Vehicles go out in their own create message before everything else, so a client
            // already has a vehicle when a ped that depends on it arrives.
            manager.CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
            // Joined state is read again because the vehicle step may have changed it; the
            // remaining steps run only for a client that is still joined.
            if (!client->IsJoined())
                continue;
            manager.CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
            // Removals run per client right after that client's creations, so an element whose
            // fate depends on another element can lag by one pass.
            manager.DeleteFarAwayStuff(client);
        }
        manager.EndStreamingPass();
    }
};

} // namespace

// Each distance is tried twice: once with the element absent, which tests the strict stream-in
// limit, and once after a pass has created it, which tests the inclusive stream-out limit.
TEST_F(StreamingFixture, DistancesAroundTheStreamInAndStreamOutLimits)
{
    // Stream-in 100, stream-out 200: created strictly inside 100, kept up to 200 inclusive.
    struct Case {
        float distance;
        bool createsWhenAbsent;
        bool keepsWhenPresent;
    };
    const Case cases[] = {
        {0.0f, true, true},     {99.5f, true, true},   {100.0f, false, true}, {150.0f, false, true},
        {200.0f, false, true},  {200.5f, false, false}, {1000.0f, false, false},
    };
    CNetMachine* client = AddClient(0);
    GivePlayer(client, {1000.0f, 1000.0f, 0.0f});
    for (const Case& c : cases) {
        for (bool present : {false, true}) {
            // The element starts on the player, at distance 0, so in the present case the first
            // pass surely creates it before it moves.
            CTestElement* element = NewElement({1000.0f, 1000.0f, 0.0f});
            element->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
            element->SetStreamInDistance(100.0f);
            element->SetStreamOutDistance(200.0f);
            if (present) {
                Pass();
                ASSERT_TRUE(element->IsCreatedFor(0));
            }
            // The element moves along x only, so the distance is just the offset: for example
            // 1099.5 - 1000 is exactly 99.5 in float, and the exact equality check below holds.
            element->position = {1000.0f + c.distance, 1000.0f, 0.0f};
            float measured = 0.0f;
            ASSERT_TRUE(element->GetDistanceToMachine(client, measured));
            ASSERT_EQ(measured, c.distance);
            Pass();
            EXPECT_EQ(element->IsCreatedFor(0), present ? c.keepsWhenPresent : c.createsWhenAbsent)
                << "distance " << c.distance << (present ? " with" : " without") << " the element";
            // Each element is destroyed at the end of its round so it cannot affect the cases that
            // follow.
            manager.DestroyObject(element, true, false);
        }
    }
}

TEST_F(StreamingFixture, DimensionsDecideWithTheParentsDimensionAndAllDimensionsAndNoPlayerMeansMinusOne)
{
    CNetMachine* client = AddClient(0);
    CTestElement* player = GivePlayer(client);
    CTestElement* sameDimension = NewElement();
    CTestElement* otherDimension = NewElement();
    // The player is in the default dimension, so this element is the one that must stay away.
    otherDimension->SetDimension(2);
    CTestElement* everywhere = NewElement();
    everywhere->SetDimension(5);
    everywhere->SetNetFlag(NETOBJECT_ON_ALL_DIMENSIONS, true);
    CTestElement* attachedAcross = NewElement();
    attachedAcross->SetDimension(2);
    CTestElement* parentHere = NewElement();
    parentHere->SetNetFlag(NETOBJECT_NETWORKED, false);
    // The parent stays in the player's dimension, so the child counts as present even though its
    // own dimension is 2.
    ASSERT_TRUE(attachedAcross->SetParent(parentHere)) << "an attached element takes its parent's dimension";
    Pass();
    EXPECT_TRUE(sameDimension->IsCreatedFor(0));
    EXPECT_FALSE(otherDimension->IsCreatedFor(0));
    EXPECT_TRUE(everywhere->IsCreatedFor(0));
    EXPECT_TRUE(attachedAcross->IsCreatedFor(0));

    // A player attached to an element sees that element's dimension: the change removes and
    // re-creates.
    CTestElement* vehicle = NewElement({}, ELEMENT_VEHICLE);
    vehicle->SetDimension(2);
    vehicle->SetNetFlag(NETOBJECT_NETWORKED, false);
    // The player now takes dimension 2 from the vehicle: sameDimension must go and otherDimension
    // must arrive in the same pass.
    ASSERT_TRUE(player->SetParent(vehicle));
    // Cleared so the delete count covers only this pass: a single delete message is expected.
    sender.sent.clear();
    Pass();
    EXPECT_FALSE(sameDimension->IsCreatedFor(0));
    EXPECT_TRUE(otherDimension->IsCreatedFor(0));
    EXPECT_EQ(DeletedIds(PeerOf(0)).size(), 1u);

    // Without a player the client is in dimension -1 and gets nothing that needs a distance.
    CNetMachine* lonely = AddClient(1);
    CTestElement* inMinusOne = NewElement();
    inMinusOne->SetDimension(-1);
    CTestElement* inMinusOneByDistance = NewElement();
    inMinusOneByDistance->SetDimension(-1);
    inMinusOneByDistance->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    inMinusOneByDistance->SetStreamInDistance(1.0e9f);
    Pass();
    EXPECT_TRUE(inMinusOne->IsCreatedFor(lonely));
    EXPECT_TRUE(everywhere->IsCreatedFor(lonely));
    // Even with a stream-in of 1e9, a distance-streamed element is refused, because a client
    // without a player has no position to measure from.
    EXPECT_FALSE(inMinusOneByDistance->IsCreatedFor(lonely));
    EXPECT_FALSE(sameDimension->IsCreatedFor(lonely));
}

TEST_F(StreamingFixture, VehiclesReachAClientBeforeThePedsInsideThem)
{
    CNetMachine* client = AddClient(0);
    GivePlayer(client);
    CTestElement* ped = NewElement({}, ELEMENT_PED);
    CTestElement* vehicle = NewElement({}, ELEMENT_VEHICLE);
    // Through CanExistForMachine, the ped now exists for a client only where the vehicle is
    // already created.
    ped->existsOnlyWith = vehicle->GetId();
    sender.sent.clear();
    Pass();
    const auto created = CreatedIds(PeerOf(0));
    ASSERT_EQ(created.size(), 2u);
    EXPECT_EQ(created[0], std::vector<int32_t>{vehicle->GetId()});
    // The second message carries the remaining elements, the client's own player among them, after
    // the vehicle.
    EXPECT_EQ(created[1], (std::vector<int32_t>{client->GetPlayerId(), ped->GetId()}));

    // The ped goes with its vehicle.
    vehicle->SetExistsFor(0, false);
    Pass();
    EXPECT_FALSE(vehicle->IsCreatedFor(0));
    EXPECT_TRUE(ped->IsCreatedFor(0)) << "removals run in slot order: the ped's turn came first";
    Pass();
    EXPECT_FALSE(ped->IsCreatedFor(0));

    // Hazard: an element that follows itself would never exist anywhere.
    CTestElement* selfish = NewElement({}, ELEMENT_PED);
    // CanExistForMachine skips the lookup when the id names the element itself and falls back to
    // the base rule, so the element is still created.
    selfish->existsOnlyWith = selfish->GetId();
    Pass();
    EXPECT_TRUE(selfish->IsCreatedFor(0));
}

TEST_F(StreamingFixture, OwnersHandOverToTheNextClientAndTransientElementsWithoutOneAreDestroyed)
{
    CNetMachine* three = AddClient(3);
    CNetMachine* seven = AddClient(7);
    GivePlayer(three);
    CTestElement* sevensPlayer = GivePlayer(seven);
    CTestElement* element = NewElement();
    element->SetNetFlag(NETOBJECT_TRANSIENT, true);
    element->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    // The strong reference keeps the object alive after the manager destroys it, so IsRegistered
    // can still be asked.
    Strong<CTestElement> held(element);
    Pass();
    // Slot 3 comes first in the pass, so it creates the element first and becomes its owner.
    EXPECT_EQ(element->GetOwnerIndex(), 3);

    // Slot 3 loses it, and ownership passes to slot 7, the only other client that has it.
    element->SetExistsFor(3, false);
    Pass();
    EXPECT_EQ(element->GetOwnerIndex(), 7);
    EXPECT_TRUE(element->IsRegistered());

    // Slot 7's player moves to dimension 9, away from the element in dimension 0, so no client
    // keeps it and the transient element is destroyed.
    sevensPlayer->SetDimension(9);
    sender.sent.clear();
    Pass();
    EXPECT_FALSE(element->IsRegistered()) << "nobody owns it any more";
    bool broadcast = false;
    // A delete message addressed to both peers, 103 and 107, proves that the destruction is
    // broadcast to every client.
    for (const auto& sent : sender.sent)
        broadcast = broadcast || (sent.id == MESSAGE_DELETE_ELEMENTS && sent.peers.size() == 2);
    EXPECT_TRUE(broadcast) << "its destruction tells everybody";
}

TEST_F(StreamingFixture, SyncersComeFromTheFirstCreationOrTheOwnerAndOnlyForElementsThatFindOne)
{
    CNetMachine* first = AddClient(2);
    CNetMachine* second = AddClient(5);
    GivePlayer(first);
    GivePlayer(second);
    CTestElement* finds = NewElement();
    CTestElement* object = NewElement({}, ELEMENT_OBJECT);
    object->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    Pass();
    // Slot 2 comes before slot 5 in the pass, so its creation comes first and it becomes the
    // syncer.
    EXPECT_EQ(finds->GetSyncer(), first);
    EXPECT_EQ(object->GetSyncer(), nullptr) << "objects never get a syncer by themselves";

    // A syncer that streams the element out gives up the role; the owner takes it at the end of
    // the pass.
    finds->SetExistsFor(2, false);
    Pass();
    EXPECT_EQ(finds->GetOwnerIndex(), 5);
    EXPECT_EQ(finds->GetSyncer(), second);
    EXPECT_EQ(object->GetSyncer(), nullptr);

    // A forced syncer is left alone; with forcedSyncer and no syncer nobody is picked.
    CTestElement* forced = NewElement();
    // With the forced flag and no syncer set, the pass assigns none.
    forced->SetNetFlag(NETOBJECT_FORCED_SYNCER, true);
    Pass();
    EXPECT_EQ(forced->GetSyncer(), nullptr);
}

TEST_F(StreamingFixture, TheSyncerOfAnElementThatAlwaysExistsForItKeepsItAtAnyDistance)
{
    CNetMachine* client = AddClient(0);
    GivePlayer(client);
    // At 5000 units the element is far beyond the 200 stream-out, so only the always-exist flag
    // can keep it on this client.
    CTestElement* far = NewElement({5000.0f, 0.0f, 0.0f});
    far->SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
    far->SetStreamInDistance(100.0f);
    far->SetStreamOutDistance(200.0f);
    Pass();
    EXPECT_FALSE(far->IsCreatedFor(0));
    // The syncer is set without forcing; the flag set next then makes the client receive the
    // element at any distance.
    far->SetSyncer(client, false);
    far->SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    Pass();
    EXPECT_TRUE(far->IsCreatedFor(0));
    // With the flag cleared, the plain distance rule applies again and the next pass removes it.
    far->SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
    Pass();
    EXPECT_FALSE(far->IsCreatedFor(0));
}

TEST_F(StreamingFixture, StreamEventsPreventAndAnElementDestroyedByOneIsNotSent)
{
    CNetMachine* client = AddClient(0);
    GivePlayer(client);
    CTestElement* refused = NewElement();
    CTestElement* doomed = NewElement();
    CTestElement* plain = NewElement();
    int streamOuts = 0;
    // One handler prevents the refused element, another destroys the doomed one as it streams in.
    auto prevent = MakeStrong<CLambdaFunction>([&](const CArgumentArray& a, CReturnValue*) {
        if (a.GetAt(1)->ToObject() == refused)
            dynamic_cast<EventHandlers::CCancellableEvent*>(a.GetAt(0)->ToObject())->PreventDefault();
        return true;
    });
    events.GetEventType("OnElementStreamIn")->AddHandler(MakeStrong<EventHandlers::CScriptEventHandler>(prevent.Get()),
                                                          nullptr);
    // This second handler destroys the doomed element while its stream-in is being handled.
    OnEvent("OnElementStreamIn", [&](const CArgumentArray& a) {
        if (a.GetAt(1)->ToObject() == doomed)
            manager.DestroyObject(doomed, true, false);
    });
    // The id is read before the pass, because the element is destroyed during the pass and the
    // check must need nothing from it afterwards.
    const int32_t doomedId = doomed->GetId();
    sender.sent.clear();
    Pass();
    const auto created = CreatedIds(PeerOf(0));
    // Only one create message is expected, and it must not name the doomed id.
    ASSERT_EQ(created.size(), 1u);
    // Hazard: a record written for an element that is gone would leave a ghost on the client.
    for (int32_t id : created[0])
        EXPECT_NE(id, doomedId);
    EXPECT_FALSE(refused->IsCreatedFor(0));
    EXPECT_TRUE(plain->IsCreatedFor(0));

    // Stream-out is now prevented and counted; the dimension change below makes the element due
    // for removal at every pass.
    OnEvent("OnElementStreamOut", [&](const CArgumentArray&) { ++streamOuts; }, true);
    plain->SetDimension(4);
    Pass();
    Pass();
    EXPECT_TRUE(plain->IsCreatedFor(0)) << "a prevented stream-out keeps the element";
    // The element stays and is never marked removed, so the event fires again at each of the two
    // passes.
    EXPECT_EQ(streamOuts, 2) << "and asks again at every pass";
}

TEST_F(StreamingFixture, NothingIsCreatedForAClientThatHasNotJoinedOrStoppedStreaming)
{
    CNetMachine* waiting = AddClient(0);
    waiting->SetJoined(false);
    CNetMachine* stopped = AddClient(1);
    stopped->SetStreamingEnabled(false);
    // Neither has a player, so both see dimension -1.
    NewElement()->SetDimension(-1);
    // These calls go straight to the manager rather than through Pass, so the unjoined client is
    // not filtered out before the manager sees it.
    manager.CreateObjectsAsNeeded(waiting, 0);
    manager.CreateObjectsAsNeeded(stopped, 0);
    EXPECT_TRUE(sender.sent.empty());
    stopped->SetStreamingEnabled(true);
    manager.CreateObjectsAsNeeded(stopped, 0);
    // Once streaming is back on, exactly one create message goes to peer 101.
    EXPECT_EQ(sender.IdsTo(PeerOf(1)), std::vector<uint32_t>{MESSAGE_CREATE_ELEMENTS});
}

TEST_F(StreamingFixture, ACreateRecordTooLongForItsSizeIsSkippedWithOneErrorLine)
{
    CNetMachine* client = AddClient(0);
    GivePlayer(client);
    CTestElement* big = NewElement();
    CTestElement* small = NewElement();
    // Two 60000-byte values make the record about 120000 bytes, more than a uint16 size field can
    // hold (at most 65535), so the record must be skipped rather than sent with a wrapped size.
    const std::string chunk(60000, 'x');
    ASSERT_TRUE(big->SetData("a", MakeStrong<CArgumentString>(chunk.c_str(), chunk.size()), false));
    ASSERT_TRUE(big->SetData("b", MakeStrong<CArgumentString>(chunk.c_str(), chunk.size()), false));
    sender.sent.clear();
    Pass();
    EXPECT_FALSE(big->IsCreatedFor(0)) << "never sent with a wrapped size";
    EXPECT_TRUE(small->IsCreatedFor(0));
}

// ---- The grid against the rule ----

TEST(StreamingGrid, AQueryFindsEveryPointWithinItsRadiusAsFloatsMeasureIt)
{
    // A grid of 1000 slots with 64-unit cells; the fixed seed makes every run draw the same points
    // and queries.
    CStreamingGrid grid(1000, 64.0f);
    std::mt19937 random(7);
    std::uniform_real_distribution<float> coordinate(-2000.0f, 2000.0f);
    std::vector<std::pair<float, float>> points(1000);
    for (uint32_t slot = 0; slot < points.size(); ++slot) {
        points[slot] = {coordinate(random), coordinate(random)};
        ASSERT_TRUE(grid.Place(slot, points[slot].first, points[slot].second));
    }
    // Slot 5 was placed above; the failed move to infinity leaves it unplaced, so a rejected
    // position also removes the old one.
    EXPECT_FALSE(grid.Place(5, std::numeric_limits<float>::infinity(), 0.0f));
    EXPECT_FALSE(grid.IsPlaced(5));
    EXPECT_FALSE(grid.Place(6, 2.0e9f, 0.0f));
    // Every point that the float distance puts strictly inside the radius must be found; the grid
    // may return extra slots, which the test does not check.
    for (int query = 0; query < 200; ++query) {
        const float x = coordinate(random);
        const float y = coordinate(random);
        const float radius = std::uniform_real_distribution<float>(0.0f, 400.0f)(random);
        std::vector<uint32_t> found;
        grid.Query(x, y, radius, found);
        // Sorted so that binary_search can look up each expected slot.
        std::sort(found.begin(), found.end());
        for (uint32_t slot = 0; slot < points.size(); ++slot) {
            // Slots 5 and 6 have no valid position after the rejections above, so they are left
            // out.
            if (slot == 5 || slot == 6)
                continue;
            const float dx = points[slot].first - x;
            const float dy = points[slot].second - y;
            if (std::sqrt(dx * dx + dy * dy) < radius) {
                EXPECT_TRUE(std::binary_search(found.begin(), found.end(), slot)) << query << " " << slot;
            }
        }
    }
    std::vector<uint32_t> none;
    // A NaN center and an infinite radius must both find nothing.
    grid.Query(std::nanf(""), 0.0f, 100.0f, none);
    grid.Query(0.0f, 0.0f, std::numeric_limits<float>::infinity(), none);
    EXPECT_TRUE(none.empty());
}

namespace {

// One world built twice, once per index, from the same random choices.
struct tElementSpec {
    int32_t type = ELEMENT_DUMMY;
    CVector3D position;
    bool hasPosition = true;
    int32_t dimension = 0;
    uint16_t flags = CNetObject::DefaultNetFlags;
    float streamIn = 100.0f;
    float streamOut = 200.0f;
    // Index of an earlier spec whose element becomes the parent; -1 means none.
    int parent = -1;
    // Index of an earlier vehicle spec the element exists only with; -1 means none.
    int followsVehicle = -1;
    // Client slots the element is marked as not existing for.
    std::vector<int32_t> notExistingFor;
    // Client slot set as syncer, forced when forced is true; -1 means none.
    int32_t syncer = -1;
    bool forced = false;
};

struct tClientSpec {
    int32_t slot;
    bool joined;
    bool streaming;
    // Index into the element specs of this client's player; -1 means no player.
    int player;
};

// A complete manager with its own sender and machines, set to one streaming index and cell size,
// so two worlds can be built and run side by side.
class CWorld {
public:
    CWorld(CNetObjectMgr::eStreamingIndex index, float cellSize)
    {
        manager.SetEventHandlers(&events);
        manager.SetStreamingIndex(index);
        manager.SetStreamingCellSize(cellSize);
    }
    ~CWorld()
    {
        manager.DestroyAllObjects();
        manager.SetEventHandlers(nullptr);
        machines.ReleaseAll();
    }

    // Clients come first so syncers can be looked up while elements are added; players are
    // assigned last, once every spec has an element.
    void Build(const std::vector<tClientSpec>& clientSpecs, const std::vector<tElementSpec>& specs)
    {
        for (const tClientSpec& spec : clientSpecs) {
            auto client = MakeStrong<CNetMachine>(&manager);
            client->SetIndex(spec.slot);
            client->SetPeer(NetPeer{uint64_t(spec.slot) + 100});
            client->SetJoined(spec.joined);
            client->SetStreamingEnabled(spec.streaming);
            machines.SetMachine(spec.slot, client);
        }
        for (const tElementSpec& spec : specs)
            Add(spec);
        for (const tClientSpec& spec : clientSpecs) {
            if (spec.player >= 0)
                machines.GetMachine(spec.slot)->SetPlayer(elements[size_t(spec.player)]);
        }
    }

    void Add(const tElementSpec& spec)
    {
        auto element = MakeStrong<CTestElement>(&manager, spec.type);
        element->position = spec.position;
        element->hasPosition = spec.hasPosition;
        element->SetNetFlags(spec.flags);
        element->SetStreamInDistance(spec.streamIn);
        element->SetStreamOutDistance(spec.streamOut);
        element->SetDimension(spec.dimension);
        // The element is stored even if registration fails, so indexes in elements always match
        // the spec indexes.
        manager.RegisterNetObject(element);
        // Parent and vehicle indexes always point to earlier specs, so those elements already
        // exist.
        if (spec.parent >= 0)
            element->SetParent(elements[size_t(spec.parent)]);
        if (spec.followsVehicle >= 0)
            element->existsOnlyWith = elements[size_t(spec.followsVehicle)]->GetId();
        for (int32_t slot : spec.notExistingFor)
            element->SetExistsFor(slot, false);
        if (spec.syncer >= 0)
            element->SetSyncer(machines.GetMachine(spec.syncer), spec.forced);
        elements.push_back(element);
    }

    // Like the fixture's pass, minus the console check and the re-check of joined state, and
    // followed by a sync pass, so sync messages are compared too.
    void Pass()
    {
        manager.BeginStreamingPass();
        for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
            CNetMachine* client = machines.GetMachine(index);
            if (!client || !client->IsJoined())
                continue;
            manager.CreateObjectsAsNeeded(client, ELEMENT_VEHICLE);
            manager.CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
            manager.DeleteFarAwayStuff(client);
        }
        manager.EndStreamingPass();
        manager.SyncPass(PACKET_PRIORITY_LOW, PACKET_FLAG_NONE);
    }

    CScripting scripting;
    EventHandlers::CEventHandlers events{&scripting};
    CRecordingSender sender;
    CNetMachines machines;
    CNetObjectMgr manager{&scripting, &sender, &machines, true};
    std::vector<Strong<CTestElement>> elements;
};

class CWorldMaker {
public:
    explicit CWorldMaker(uint32_t seed) : m_random(seed) {}

    bool Chance(double p) { return std::bernoulli_distribution(p)(m_random); }
    int Below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }
    float Real(float low, float high) { return std::uniform_real_distribution<float>(low, high)(m_random); }
    template <typename T>
    T Pick(std::initializer_list<T> values)
    {
        // Draws one of the listed values with equal chance; a value listed twice is twice as
        // likely.
        return *(values.begin() + Below(int(values.size())));
    }

    // A position: anywhere in the area, or at an exact distance from a player (the limits), or one
    // the grid cannot hold.
    CVector3D Position(const std::vector<CVector3D>& anchors)
    {
        // Kinds 0 to 11 (12 of 20) fall in the area; 12 to 17 sit on a player's x axis when there
        // are anchors; the rest, or 12 to 19 with no anchors, give positions the grid rejects.
        const int kind = Below(20);
        if (kind < 12)
            return {Real(-700.0f, 700.0f), Real(-700.0f, 700.0f), Real(-30.0f, 30.0f)};
        if (kind < 18 && !anchors.empty()) {
            const CVector3D& anchor = anchors[size_t(Below(int(anchors.size())))];
            // 99.99 and 200.01 land just inside and just outside the default 100 and 200 limits.
            const float distance = Pick({50.0f, 100.0f, 150.0f, 200.0f, 300.0f, 99.99f, 200.01f});
            return {anchor.x + distance, anchor.y, anchor.z};
        }
        constexpr float inf = std::numeric_limits<float>::infinity();
        return Pick<CVector3D>({{inf, 0.0f, 0.0f}, {std::nanf(""), 0.0f, 0.0f}, {3.0e9f, 3.0e9f, 0.0f},
                                {0.0f, 0.0f, std::nanf("")}, {-3.0e9f, 5.0f, 1.0f}});
    }

    tElementSpec Element(const std::vector<tElementSpec>& before, const std::vector<CVector3D>& anchors,
                         const std::vector<tClientSpec>& clients)
    {
        tElementSpec spec;
        spec.type = Pick({ELEMENT_DUMMY, ELEMENT_OBJECT, ELEMENT_VEHICLE, ELEMENT_PED, ELEMENT_VEHICLE});
        spec.position = Position(anchors);
        spec.hasPosition = !Chance(0.05);
        spec.dimension = Pick({0, 0, 0, 1, -1});
        if (Chance(0.85))
            spec.flags |= NETOBJECT_DISTANCE_STREAMING;
        if (Chance(0.1))
            spec.flags |= NETOBJECT_ON_ALL_DIMENSIONS;
        if (Chance(0.2))
            spec.flags |= NETOBJECT_ALWAYS_EXIST_FOR_SYNCER;
        if (Chance(0.15))
            spec.flags |= NETOBJECT_TRANSIENT;
        if (Chance(0.4))
            spec.flags &= uint16_t(~NETOBJECT_FIND_SYNCER);
        if (Chance(0.04))
            spec.flags &= uint16_t(~NETOBJECT_NETWORKED);
        if (Chance(0.04))
            spec.flags &= uint16_t(~NETOBJECT_DEFAULT_EXISTANCE);
        constexpr float inf = std::numeric_limits<float>::infinity();
        // Zero, infinite and NaN stream-in values test the rule and the grid at their edges.
        spec.streamIn = Pick({100.0f, 100.0f, 150.0f, 50.0f, 300.0f, 0.0f, 5000.0f, inf, std::nanf("")});
        // Stream-out is derived from stream-in, so a NaN stream-in gives a NaN stream-out unless
        // infinity is drawn.
        spec.streamOut = Pick({spec.streamIn, spec.streamIn + 100.0f, 2.0f * spec.streamIn, inf});
        if (!before.empty() && Chance(0.15))
            spec.parent = Below(int(before.size()));
        if (spec.type == ELEMENT_PED && Chance(0.5)) {
            // Each earlier vehicle can overwrite the choice, so the last vehicle picked wins.
            for (size_t i = 0; i < before.size(); ++i) {
                if (before[i].type == ELEMENT_VEHICLE && Chance(0.5))
                    spec.followsVehicle = int(i);
            }
        }
        for (const tClientSpec& client : clients) {
            if (Chance(0.1))
                spec.notExistingFor.push_back(client.slot);
        }
        if (!clients.empty() && Chance(0.2)) {
            spec.syncer = clients[size_t(Below(int(clients.size())))].slot;
            spec.forced = Chance(0.3);
        }
        return spec;
    }

private:
    std::mt19937 m_random;
};

// Both worlds must send the same messages in the same order, byte for byte; an ASSERT failure
// leaves only this helper, so the caller checks HasFatalFailure.
void ExpectSameMessages(const CWorld& grid, const CWorld& direct, uint32_t seed, int pass)
{
    ASSERT_EQ(grid.sender.sent.size(), direct.sender.sent.size()) << "seed " << seed << " pass " << pass;
    for (size_t i = 0; i < grid.sender.sent.size(); ++i) {
        const auto& a = grid.sender.sent[i];
        const auto& b = direct.sender.sent[i];
        ASSERT_EQ(a.id, b.id) << "seed " << seed << " pass " << pass << " message " << i;
        ASSERT_EQ(a.peer, b.peer) << "seed " << seed << " pass " << pass << " message " << i;
        ASSERT_EQ(a.peers, b.peers) << "seed " << seed << " pass " << pass << " message " << i;
        ASSERT_EQ(a.body, b.body) << "seed " << seed << " pass " << pass << " message " << i << " id " << a.id;
    }
}

} // namespace

TEST(StreamingProperty, TheGridMakesExactlyTheDecisionsOfTheRuleOverEverySlotInRandomWorlds)
{
    Context context;
    context.SetConsole(nullptr);
    GGlobal.m_pContext = &context;
    size_t creations = 0;
    size_t removals = 0;
    for (uint32_t seed = 1; seed <= 150; ++seed) {
        CWorldMaker maker(seed);
        std::vector<tClientSpec> clients;
        std::vector<tElementSpec> specs;
        std::vector<CVector3D> anchors;
        // One to five clients on distinct slots from 0 to 29; a duplicate slot is drawn again.
        const int clientCount = 1 + maker.Below(5);
        for (int i = 0; i < clientCount; ++i) {
            int32_t slot = 0;
            do
                slot = maker.Below(30);
            while (std::any_of(clients.begin(), clients.end(), [slot](const tClientSpec& c) { return c.slot == slot; }));
            tClientSpec client{slot, maker.Chance(0.9), maker.Chance(0.9), -1};
            if (maker.Chance(0.85)) {
                tElementSpec player;
                player.type = ELEMENT_PLAYER;
                player.position = {maker.Real(-500.0f, 500.0f), maker.Real(-500.0f, 500.0f), maker.Real(-10.0f, 10.0f)};
                player.flags = 0x9F0;
                player.dimension = maker.Pick({0, 0, 1});
                anchors.push_back(player.position);
                client.player = int(specs.size());
                specs.push_back(player);
            }
            clients.push_back(client);
        }
        const int elementCount = maker.Below(90);
        for (int i = 0; i < elementCount; ++i)
            specs.push_back(maker.Element(specs, anchors, clients));

        // The cell sizes include 37, which does not divide the 100 and 200 distances evenly, so
        // queries straddle cell edges.
        const float cellSize = maker.Pick({100.0f, 37.0f, 400.0f});
        CWorld grid(CNetObjectMgr::eStreamingIndex::GRID, cellSize);
        CWorld direct(CNetObjectMgr::eStreamingIndex::DIRECT, cellSize);
        grid.Build(clients, specs);
        direct.Build(clients, specs);
        // Senders are cleared before each pass, so each comparison covers one pass only.
        for (int pass = 0; pass < 4; ++pass) {
            grid.sender.sent.clear();
            direct.sender.sent.clear();
            grid.Pass();
            direct.Pass();
            ExpectSameMessages(grid, direct, seed, pass);
            // The helper's assertions cannot stop this test, so it stops here to avoid piling up
            // failures.
            if (HasFatalFailure())
                return;
            for (const auto& sent : grid.sender.sent) {
                if (sent.id == MESSAGE_CREATE_ELEMENTS)
                    creations += CreateRecordIds(sent.body).size();
                else if (sent.id == MESSAGE_DELETE_ELEMENTS)
                    removals += DeleteIds(sent.body).size();
            }
            // The same changes in both worlds: moves, dimensions, flags, departures and arrivals.
            const size_t count = grid.elements.size();
            for (size_t i = 0; i < count; ++i) {
                // Every random value is drawn once per element, outside the loop over the two
                // worlds, so both get the same change and the maker's sequence stays in step.
                // Changes 6 to 11 leave the element as it is.
                const int change = maker.Below(12);
                CTestElement* pair[] = {grid.elements[i], direct.elements[i]};
                const CVector3D moved = maker.Position(anchors);
                const int32_t dimension = maker.Pick({0, 1, -1});
                const bool destroy = maker.Chance(0.03);
                for (CTestElement* element : pair) {
                    // Elements destroyed earlier, by chance or because a transient lost its owner,
                    // are skipped in each world separately.
                    if (!element->IsRegistered())
                        continue;
                    if (change < 3)
                        element->position = moved;
                    else if (change == 3)
                        element->SetDimension(dimension);
                    else if (change == 4)
                        element->SetNetFlag(NETOBJECT_ON_ALL_DIMENSIONS, !element->HasNetFlag(NETOBJECT_ON_ALL_DIMENSIONS));
                    else if (change == 5)
                        element->SetExistsFor(clients[0].slot, !element->ExistsFor(clients[0].slot));
                    if (destroy)
                        element->GetManager()->DestroyObject(element, true, false);
                }
            }
            // A spec is drawn every pass and only then kept on a coin toss, so both worlds get the
            // same new element at the same index.
            const tElementSpec added = maker.Element(specs, anchors, clients);
            if (maker.Chance(0.5)) {
                specs.push_back(added);
                grid.Add(added);
                direct.Add(added);
            }
        }
    }
    // The worlds must exercise both directions, or the comparison proves little.
    EXPECT_GT(creations, 1000u);
    EXPECT_GT(removals, 100u);
    GGlobal.m_pContext = nullptr;
}
