// The game element natives: spawnPlayer, the creating functions, the element lists and the
// members of the "Entity", "Physical" and "Ped" classes, called as a script engine would.

#include "GameElementTestSupport.h"

#include "Elements/Train.h"
#include "Elements/Vehicle.h"

#include "Multiplayer/NetObjectTestSupport.h"

#include "Engine/LambdaFunction.h"
#include "Engine/NativeCallHelper.h"
#include "Engine/ReflectedClass.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"
#include "Scripting/EventHandlers.h"

#include <functional>
#include <string>

using namespace GameElementTest;

namespace {

// Calls reflected natives through CNativeCallHelper as the scripting engine would, with global as
// the root namespace and game as the namespace fetched as rova.
struct GameNativesFixture : GameElementFixture {
    GameNativesFixture()
    {
        global = server->GetScripting()->GetGlobal();
        game = global->GetNamespace("rova");
    }

    // Each overload maps a C++ argument type to the matching CArgumentArray entry: int goes in as
    // a 32-bit number and nullptr as a script null. This lets the tests pass mixed argument lists.
    static void Add(CArgumentArray& arguments, int number) { arguments.AddNumber(int32_t(number)); }
    static void Add(CArgumentArray& arguments, double number) { arguments.AddNumber(number); }
    static void Add(CArgumentArray& arguments, bool value) { arguments.AddBoolean(value); }
    static void Add(CArgumentArray& arguments, const CVector3D& vector) { arguments.AddVector3D(vector); }
    static void Add(CArgumentArray& arguments, CBaseObject* object) { arguments.AddObject(object); }
    static void Add(CArgumentArray& arguments, std::nullptr_t) { arguments.AddNull(); }

    // Packs the values in order with a fold expression, looks the function up by name and calls
    // it. KeptContract is expected on every result, refused or not, so refusals are checked for it
    // as well.
    template <typename... Values>
    tNativeCallResult CallIn(ReflectedNamespace* place, const char* name, Values... values)
    {
        CArgumentArray arguments;
        (Add(arguments, values), ...);
        const ReflectedFunction* function = place->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Call(function, arguments);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
    template <typename... Values>
    tNativeCallResult CallMethod(CBaseObject* self, const char* name, Values... values)
    {
        CArgumentArray arguments;
        (Add(arguments, values), ...);
        const ReflectedFunction* function = nullptr;
        // Walks from the object's own class up through its parents, so a method declared on a base
        // class is found when called on a ped or vehicle.
        for (ReflectedClass* cls = self->GetReflectedClass(); cls && !function; cls = cls->GetParentClass())
            function = cls->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        // self is passed as the object the native acts on.
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Call(function, arguments, self);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
    tNativeCallResult Get(CBaseObject* self, const char* name)
    {
        // Only the object's own reflected class is asked; there is no walk up the parents as in
        // CallMethod.
        const ReflectedProperty* property = self->GetReflectedClass()->GetProperty(name);
        EXPECT_NE(property, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Get(property, self);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
    template <typename Value>
    tNativeCallResult Set(CBaseObject* self, const char* name, Value value)
    {
        CArgumentArray arguments;
        Add(arguments, value);
        const ReflectedProperty* property = self->GetReflectedClass()->GetProperty(name);
        EXPECT_NE(property, nullptr) << name;
        // Only the first packed argument is used as the new value.
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Set(property, arguments.GetAt(0), self);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }

    template <typename T>
    static T* ObjectOf(const tNativeCallResult& result)
    {
        // Yields null when the native returned nothing or a value that is not a T.
        return result.m_value ? dynamic_cast<T*>(result.m_value->ToObject()) : nullptr;
    }
    static int32_t IntegerOf(const tNativeCallResult& result)
    {
        // Returned as it is when the result carries no value, so a missing result does not match a
        // real expected number such as 0.
        int32_t value = -12345;
        if (result.m_value)
            result.m_value->ToNumber(value);
        return value;
    }
    static float NumberOf(const tNativeCallResult& result)
    {
        float value = -1.0f;
        if (result.m_value)
            result.m_value->ToNumber(value);
        return value;
    }

    // Counts "OnPedSpawn" and remembers the last ped.
    void WatchSpawns()
    {
        // Counts every OnPedSpawn and takes the ped from the event's second argument.
        auto handler = MakeStrong<CLambdaFunction>([this](const CArgumentArray& arguments, CReturnValue*) {
            ++spawns;
            spawned = arguments.GetAt(1)->ToObject();
            return true;
        });
        // The handler stays on the event for the rest of the test, so tests that count per case
        // must reset spawns themselves.
        server->GetEventHandlers()->GetEventType("OnPedSpawn")->AddHandler(
            MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    }

    ReflectedNamespace* global = nullptr;
    ReflectedNamespace* game = nullptr;
    int spawns = 0;
    CBaseObject* spawned = nullptr;
};

using SpawnPlayer = GameNativesFixture;

TEST_F(SpawnPlayer, AJoinedClientGetsItsPlayerAtOnceThenLearnsItIsItsOwn)
{
    // Index 3 is why the syncer field of the create record below reads 3.
    CNetMachine* client = AddClient(3, "Ann");
    WatchSpawns();
    // After the position come heading 1.5, model 7, interior 4 and dimension 2, as the record and
    // the player's state confirm below.
    tNativeCallResult result = CallIn(global, "spawnPlayer", static_cast<CBaseObject*>(client), CVector3D{1, 2, 3},
                                      1.5, 7, 4, 2);
    ASSERT_TRUE(result.m_bResult) << result.m_error;
    // spawnPlayer succeeds with no return value; the player is reached through the client.
    EXPECT_EQ(result.m_value, nullptr);
    auto* player = dynamic_cast<CServerPlayer*>(client->GetPlayer());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->IsRegistered());
    EXPECT_EQ(player->GetSyncer(), client);
    EXPECT_TRUE(player->HasNetFlag(NETOBJECT_FORCED_SYNCER));
    EXPECT_EQ(player->GetName(), "Ann");
    EXPECT_EQ(player->GetResource(), nullptr);
    EXPECT_EQ(spawns, 1);
    EXPECT_EQ(spawned, player);

    // A joined client gets the create message first and MESSAGE_LOCAL_PLAYER last, so it already
    // knows the element when told it is its own. Messages in between are not checked.
    const std::vector<uint32_t> ids = sender.IdsTo(PeerOf(3));
    ASSERT_GE(ids.size(), 3u);
    EXPECT_EQ(ids[0], MESSAGE_CREATE_ELEMENTS);
    EXPECT_EQ(ids[ids.size() - 1], MESSAGE_LOCAL_PLAYER);
    BodyReader local(BodiesTo(PeerOf(3), MESSAGE_LOCAL_PLAYER).back());
    EXPECT_EQ(local.Read<int32_t>(), player->GetId());

    BodyReader create(BodiesTo(PeerOf(3), MESSAGE_CREATE_ELEMENTS)[0]);
    // One record, followed by its byte size.
    EXPECT_EQ(create.Read<uint16_t>(), 1);
    // The size covers the fields that follow: 4 + 4 + 15 + 10 + 71 + 57 = 161 bytes.
    const uint16_t size = create.Read<uint16_t>();
    // Identifier, head, entity and ped fields, the ped's sync fields, the player state.
    EXPECT_EQ(size, 4 + 4 + 15 + 10 + 71 + 57);
    EXPECT_EQ(create.Read<int32_t>(), ELEMENT_PLAYER);
    EXPECT_EQ(create.Read<int32_t>(), player->GetId());
    EXPECT_EQ(create.Read<int32_t>(), 3);  // syncer
    EXPECT_EQ(create.Read<int32_t>(), -1); // parent
    EXPECT_EQ(create.Read<int32_t>(), 2);  // dimension
    EXPECT_EQ(create.Read<std::string>(), "");
    EXPECT_EQ(create.Read<uint16_t>(), 0); // data entries
    EXPECT_EQ(create.Read<int32_t>(), 7);  // model
    EXPECT_EQ(create.Read<uint8_t>(), 4);  // interior
    EXPECT_EQ(create.Read<uint8_t>(), 0);  // local-entity kind
    EXPECT_EQ(create.Read<int32_t>(), 0);  // ped type
    EXPECT_EQ(create.Read<int32_t>(), -1); // ped sync reference
    CVector3D position;
    ASSERT_TRUE(create.reader.ReadVector3D(position));
    EXPECT_EQ(position, (CVector3D{1, 2, 3}));
    // The heading is checked on the player rather than read from the record.
    EXPECT_FLOAT_EQ(player->GetHeading(), 1.5f);
    EXPECT_EQ(player->GetDimension(), 2);
}

TEST_F(SpawnPlayer, AClientStillJoiningGetsItsPlayerAtTheFirstStreamingPassAfterItIsReady)
{
    // The false third argument leaves the client not yet joined, so spawning registers the player
    // but sends that client nothing.
    CNetMachine* client = AddClient(0, "Ann", false);
    ASSERT_TRUE(CallIn(global, "spawnPlayer", static_cast<CBaseObject*>(client), CVector3D{900, 0, 0}).m_bResult);
    auto* player = dynamic_cast<CServerPlayer*>(client->GetPlayer());
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->IsRegistered());
    EXPECT_TRUE(BodiesTo(PeerOf(0), MESSAGE_CREATE_ELEMENTS).empty());
    EXPECT_TRUE(BodiesTo(PeerOf(0), MESSAGE_LOCAL_PLAYER).empty());

    // What went before (message 26 names the player to everyone) is not the point here.
    sender.sent.clear();
    // Marking the client joined sends nothing by itself. A streaming pass is then run by hand:
    // begin, create what the client needs, end.
    client->SetJoined(true);
    manager->BeginStreamingPass();
    manager->CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
    manager->EndStreamingPass();
    const std::vector<uint32_t> ids = sender.IdsTo(PeerOf(0));
    // Exactly two messages arrive, the creation and then the local-player notice, in the same
    // order as for an already joined client.
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], MESSAGE_CREATE_ELEMENTS);
    EXPECT_EQ(ids[1], MESSAGE_LOCAL_PLAYER);
    // The create message carries the player and no other element.
    EXPECT_EQ(MultiplayerTest::CreateRecordIds(BodiesTo(PeerOf(0), MESSAGE_CREATE_ELEMENTS)[0]),
              std::vector<int32_t>{player->GetId()});
    BodyReader local(BodiesTo(PeerOf(0), MESSAGE_LOCAL_PLAYER)[0]);
    EXPECT_EQ(local.Read<int32_t>(), player->GetId());
}

TEST_F(SpawnPlayer, ASecondSpawnDestroysTheFirstPlayerBeforeMakingTheNewOne)
{
    CNetMachine* client = AddClient(0, "Ann");
    // Bob is a bystander whose messages show that the deletion comes before the creation.
    AddClient(1, "Bob");
    ASSERT_TRUE(CallIn(global, "spawnPlayer", static_cast<CBaseObject*>(client), CVector3D{}).m_bResult);
    // The strong reference keeps the first player alive after the server drops it, so its
    // registration can still be checked.
    Strong<CBaseObject> first(client->GetPlayer());
    // The id is taken while the first player is still registered.
    const int32_t firstId = manager->GetNetObjectId(first);
    // Clearing here leaves only the messages caused by the second spawn.
    sender.sent.clear();
    ASSERT_TRUE(CallIn(global, "spawnPlayer", static_cast<CBaseObject*>(client), CVector3D{}).m_bResult);
    EXPECT_FALSE(static_cast<CNetObject*>(first.Get())->IsRegistered());
    EXPECT_NE(client->GetPlayer(), first.Get());
    // Only the new player remains registered.
    EXPECT_EQ(manager->GetElementsByType(ELEMENT_PLAYER).size(), 1u);
    // Everybody hears of the old one's removal, and only then of anything new.
    const auto toBob = sender.IdsTo(PeerOf(1));
    ASSERT_FALSE(toBob.empty());
    EXPECT_EQ(toBob[0], MESSAGE_DELETE_ELEMENTS);
    EXPECT_EQ(MultiplayerTest::DeleteIds(BodiesTo(PeerOf(1), MESSAGE_DELETE_ELEMENTS)[0]),
              std::vector<int32_t>{firstId});
}

// A departed client's player or fade would go nowhere, or outlive the client.
TEST_F(SpawnPlayer, EveryNativeTakingAClientRefusesTheConsoleAndDepartedClients)
{
    // A client still marked as departing, refused with the message that it has left.
    CNetMachine* leaving = AddClient(1, "Leaving");
    leaving->SetDeparting(true);
    // A client removed from the machine list, with its index and peer reset as after a full
    // disconnect. The strong reference keeps it alive for the calls.
    Strong<CNetMachine> gone(AddClient(2, "Gone"));
    server->GetMachines().RemoveMachine(2);
    gone->SetIndex(-1);
    gone->SetPeer(NetPeer{});
    // The match functions exist on the game with its own multiplayer mode only.
    SetGame(5);
    // The console's message includes its own index, which is read at runtime.
    const std::string notAGameClient =
        "Client " + std::to_string(server->GetConsoleClient()->GetIndex()) + " is not a game client";
    // A valid client used as the other party of joinSession; it must never receive anything.
    CNetMachine* host = AddClient(3, "Host");
    struct Native {
        const char* name;
        std::function<tNativeCallResult(CBaseObject*)> call;
        std::string consoleError;
    };
    // Each entry is a call that puts the client under test in the client slot, plus the error the
    // console gets. Both departed clients get the same message, differing only in the client's
    // name.
    const Native natives[] = {
        {"quickMatch", [&](CBaseObject* client) { return CallIn(game, "quickMatch", client, 8, 1); }, notAGameClient},
        {"hostSession", [&](CBaseObject* client) { return CallIn(game, "hostSession", client, 8, 1); }, notAGameClient},
        {"joinSession", [&](CBaseObject* client) { return CallIn(game, "joinSession", client, static_cast<CBaseObject*>(host)); },
         notAGameClient},
        {"joinSession's host",
         [&](CBaseObject* client) { return CallIn(game, "joinSession", static_cast<CBaseObject*>(host), client); },
         notAGameClient},
        {"cameraInterior",
         [&](CBaseObject* client) {
             // The property of the client class, called on the client under test (or on none).
             const ReflectedProperty* property = host->GetReflectedClass()->GetProperty("cameraInterior");
             CArgumentArray arguments;
             Add(arguments, 3);
             // Set() would look the property up on its self argument, which is null in one case
             // here, so the helper is called directly.
             return CNativeCallHelper(server->GetScripting()).Set(property, arguments.GetAt(0), client);
         },
         notAGameClient},
        {"spawnPlayer", [&](CBaseObject* client) { return CallIn(global, "spawnPlayer", client, CVector3D{}); },
         "The console cannot have a player"},
        {"fadeCamera", [&](CBaseObject* client) { return CallIn(game, "fadeCamera", client, true); },
         "The console has no camera to fade"},
        {"root fadeCamera", [&](CBaseObject* client) { return CallIn(global, "fadeCamera", client, false, 2.0); },
         "The console has no camera to fade"},
    };
    for (const Native& native : natives) {
        // Each native is tried with the console, then the departing client, then the removed one.
        const std::pair<CNetMachine*, std::string> cases[] = {
            {server->GetConsoleClient(), native.consoleError},
            {leaving, "Client Leaving has left the server"},
            {gone, "Client Gone has left the server"},
        };
        for (const auto& [client, error] : cases) {
            tNativeCallResult result = native.call(client);
            EXPECT_FALSE(result.m_bResult) << native.name << " " << error;
            EXPECT_EQ(result.m_error, error) << native.name;
        }
        // A null client is refused too; its error text is not checked.
        EXPECT_FALSE(native.call(nullptr).m_bResult) << native.name;
    }
    // No attempt created an element, and neither the departing client nor the host received any
    // message.
    EXPECT_EQ(manager->GetElementCount(), 0u);
    EXPECT_TRUE(sender.SentTo(PeerOf(1)).empty());
    EXPECT_TRUE(sender.SentTo(PeerOf(3)).empty());
}

using CreateElements = GameNativesFixture;

TEST_F(CreateElements, EachCreatingFunctionBuildsRegistersAndReturnsItsElement)
{
    WatchSpawns();
    struct Case {
        const char* function;
        int32_t type;
        int32_t pedType;
        bool spawns;
    };
    const Case cases[] = {
        {"createObject", ELEMENT_OBJECT, -1, false},
        {"createBuilding", ELEMENT_BUILDING, -1, false},
        {"createPed", ELEMENT_PED, 21, true},
        {"createPlayer", ELEMENT_PLAYER, 0, true},
    };
    for (const Case& c : cases) {
        // The spawn handler counts across the whole test, so it is reset for each case.
        spawns = 0;
        // Every function gets model 321 and position (4, 5, 6). Peds and players also get a ped
        // type, 21 and 0.
        tNativeCallResult result = CallIn(game, c.function, 321, CVector3D{4, 5, 6});
        auto* entity = ObjectOf<CServerEntity>(result);
        ASSERT_NE(entity, nullptr) << c.function;
        EXPECT_EQ(entity->GetType(), c.type) << c.function;
        EXPECT_TRUE(entity->IsRegistered()) << c.function;
        EXPECT_EQ(entity->GetModelIndex(), 321) << c.function;
        CVector3D position;
        entity->GetPosition(position);
        EXPECT_EQ(position, (CVector3D{4, 5, 6})) << c.function;
        // Only peds and players are checked for a ped type; the -1 entries of objects and
        // buildings are never read.
        if (auto* ped = dynamic_cast<CServerPed*>(entity)) {
            EXPECT_EQ(ped->GetPedType(), c.pedType) << c.function;
        }
        // Only the ped and the player raise OnPedSpawn, once each.
        EXPECT_EQ(spawns, c.spawns ? 1 : 0) << c.function;
    }
    // The position defaults to the origin.
    auto* object = ObjectOf<CServerEntity>(CallIn(game, "createObject", 1));
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->GetMatrix().GetTranslation(), (CVector3D{}));

    auto* dummy = ObjectOf<CServerDummy>(CallIn(game, "createDummyElement", CVector3D{7, 8, 9}));
    ASSERT_NE(dummy, nullptr);
    EXPECT_TRUE(dummy->IsRegistered());
    CVector3D position;
    dummy->GetPosition(position);
    EXPECT_EQ(position, (CVector3D{7, 8, 9}));
    // createDummyElement fails without its position argument, and createObject refuses a boolean
    // in the model slot.
    EXPECT_FALSE(CallIn(game, "createDummyElement").m_bResult);
    EXPECT_FALSE(CallIn(game, "createObject", true).m_bResult);
}

TEST_F(CreateElements, TheListsAndCountsGiveTheRegisteredElementsOfEachType)
{
    // Five elements in all: an object, two peds, a player and a dummy.
    CallIn(game, "createObject", 1);
    CallIn(game, "createPed", 2);
    CallIn(game, "createPed", 3);
    CallIn(game, "createPlayer", 4);
    CallIn(game, "createDummyElement", CVector3D{});
    struct Case {
        const char* list;
        const char* count;
        size_t expected;
    };
    // Worked counts: peds are 3 because the player counts as a ped. Physicals are 4 because the
    // object, both peds and the player are physical but the dummy is not. getElements counts all
    // 5.
    const Case cases[] = {
        {"getElements", "getElementCount", 5}, {"getObjects", "getObjectCount", 1},
        {"getPeds", "getPedCount", 3},         {"getPlayers", "getPlayerCount", 1},
        {"getPhysicals", "getPhysicalCount", 4}, {"getVehicles", "getVehicleCount", 0},
        {"getBuildings", "getBuildingCount", 0},
    };
    for (const Case& c : cases) {
        tNativeCallResult list = CallIn(global, c.list);
        ASSERT_NE(list.m_value, nullptr) << c.list;
        // Each list comes back as a CArgumentArray of the elements.
        auto* array = dynamic_cast<CArgumentArray*>(list.m_value.Get());
        ASSERT_NE(array, nullptr) << c.list;
        EXPECT_EQ(array->GetArrayCount(), c.expected) << c.list;
        // Each count must equal its list's length.
        EXPECT_EQ(IntegerOf(CallIn(global, c.count)), int32_t(c.expected)) << c.count;
    }
}

using ElementMembers = GameNativesFixture;

TEST_F(ElementMembers, EntityPropertiesReadAndChangeTheirFields)
{
    // Client 0 receives the element updates counted below.
    AddClient(0);
    auto* object = ObjectOf<CServerEntity>(CallIn(game, "createObject", 10, CVector3D{1, 2, 3}));
    ASSERT_NE(object, nullptr);
    // Marked as created for client 0, so changes to the object are sent to it.
    object->SetCreatedFor(0, true);
    EXPECT_EQ(IntegerOf(Get(object, "modelIndex")), 10);
    ASSERT_TRUE(Set(object, "modelIndex", 11).m_bResult);
    EXPECT_EQ(object->GetModelIndex(), 11);
    // Interior 258 is stored as 2: only the low byte is kept, since 258 = 256 + 2.
    ASSERT_TRUE(Set(object, "interior", 258).m_bResult);
    EXPECT_EQ(object->GetInterior(), 2);
    EXPECT_EQ(IntegerOf(Get(object, "interior")), 2);
    // One message each for the model change and the interior change.
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_ELEMENT_MODEL).size(), 1u);
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_ELEMENT_INTERIOR).size(), 1u);

    ASSERT_TRUE(Set(object, "heading", 0.5).m_bResult);
    EXPECT_NEAR(NumberOf(Get(object, "heading")), 0.5f, 1e-6f);
    // Setting the heading leaves the translation as it was.
    EXPECT_EQ(object->GetMatrix().GetTranslation(), (CVector3D{1, 2, 3}));
    tNativeCallResult matrix = Get(object, "matrix");
    ASSERT_NE(matrix.m_value, nullptr);
    EXPECT_EQ(matrix.m_value->GetType(), ARGUMENT_MATRIX4X4);
    // The matrix property takes a matrix argument, which the Add overloads do not cover, so the
    // call is built by hand.
    CArgumentArray arguments;
    arguments.AddMatrix4x4(CMatrix4x4::Identity());
    const ReflectedProperty* property = object->GetReflectedClass()->GetProperty("matrix");
    ASSERT_TRUE(CNativeCallHelper(server->GetScripting()).Set(property, arguments.GetAt(0), object).m_bResult);
    EXPECT_EQ(object->GetMatrix(), CMatrix4x4::Identity());

    ASSERT_TRUE(Set(object, "velocity", CVector3D{1, 0, 0}).m_bResult);
    ASSERT_TRUE(Set(object, "turnVelocity", CVector3D{0, 2, 0}).m_bResult);
    auto* physical = dynamic_cast<CServerPhysical*>(object);
    EXPECT_EQ(physical->GetVelocity(), (CVector3D{1, 0, 0}));
    EXPECT_EQ(physical->GetTurnVelocity(), (CVector3D{0, 2, 0}));
    // Neither the matrix, the heading nor the velocities are sent.
    EXPECT_EQ(sender.IdsTo(PeerOf(0)).size(), 2u);
    // A dummy is no entity.
    auto* dummy = ObjectOf<CServerDummy>(CallIn(game, "createDummyElement", CVector3D{}));
    EXPECT_EQ(dummy->GetReflectedClass()->GetProperty("modelIndex"), nullptr);
}

TEST_F(ElementMembers, PedMembersReadItsStateAndSteerItsVehicleAndWeapons)
{
    AddClient(0);
    auto* ped = ObjectOf<CServerPed>(CallIn(game, "createPed", 50));
    ASSERT_NE(ped, nullptr);
    ped->SetCreatedFor(0, true);
    // A new ped starts at health 100 and armour 0, with a skin equal to its model index.
    EXPECT_EQ(NumberOf(Get(ped, "health")), 100.0f);
    EXPECT_EQ(NumberOf(Get(ped, "armour")), 0.0f);
    EXPECT_EQ(IntegerOf(Get(ped, "skin")), 50);
    ASSERT_TRUE(Set(ped, "skin", 51).m_bResult);
    EXPECT_EQ(ped->GetModelIndex(), 51);
    // Seat -1 and a nil vehicle mean the ped is in no vehicle.
    EXPECT_EQ(IntegerOf(Get(ped, "seat")), -1);
    EXPECT_EQ(Get(ped, "vehicle").m_value->GetType(), ARGUMENT_NIL);

    CTestVehicle* vehicle = RegisteredVehicle();
    // Seat 258 is stored as 2, its low byte, as with the entity interior.
    ASSERT_TRUE(CallMethod(ped, "warpIntoVehicle", static_cast<CBaseObject*>(vehicle), 258).m_bResult);
    EXPECT_EQ(ped->GetSeat(), 2);
    EXPECT_EQ(IntegerOf(Get(ped, "seat")), 2);
    EXPECT_EQ(Get(ped, "vehicle").m_value->ToObject(), vehicle);
    ASSERT_TRUE(CallMethod(ped, "removeFromVehicle").m_bResult);
    EXPECT_EQ(IntegerOf(Get(ped, "seat")), -1);
    // Entering and leaving each send one vehicle-state message.
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_PED_VEHICLE_STATE).size(), 2u);

    // Passing the ped itself as the vehicle is refused with a typed-argument error for argument 1.
    // A null vehicle is refused as well.
    tNativeCallResult notVehicle = CallMethod(ped, "warpIntoVehicle", static_cast<CBaseObject*>(ped), 0);
    EXPECT_FALSE(notVehicle.m_bResult);
    EXPECT_EQ(notVehicle.m_error, "Expected Vehicle for argument 1");
    EXPECT_FALSE(CallMethod(ped, "warpIntoVehicle", nullptr, 0).m_bResult);

    // Without the third argument the weapon is given but not made current, so the current weapon
    // stays 0. With true it becomes the current weapon.
    ASSERT_TRUE(CallMethod(ped, "giveWeapon", 24, 90).m_bResult);
    EXPECT_EQ(IntegerOf(Get(ped, "weapon")), 0);
    ASSERT_TRUE(CallMethod(ped, "giveWeapon", 24, 90, true).m_bResult);
    EXPECT_EQ(IntegerOf(Get(ped, "weapon")), 24);
    EXPECT_EQ(IntegerOf(Get(ped, "weaponAmmunition")), 90);
    // Both gifts are sent, whether or not the weapon was made current.
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_GIVE_WEAPON).size(), 2u);
    EXPECT_EQ(IntegerOf(Get(ped, "weaponClipAmmunition")), 0);
    EXPECT_EQ(IntegerOf(Get(ped, "weaponState")), 0);
    EXPECT_FALSE(Get(ped, "isEnteringVehicle").m_value->ToBoolean());
    EXPECT_FALSE(Get(ped, "isExitingVehicle").m_value->ToBoolean());
    // Health is read-only for scripts.
    EXPECT_FALSE(ped->GetReflectedClass()->GetProperty("health")->GetSetter().CanCall());
}

TEST_F(ElementMembers, MethodsRefuseAnElementOfAnotherClass)
{
    auto* object = ObjectOf<CServerEntity>(CallIn(game, "createObject", 1));
    // The Ped class's giveWeapon is called with an object as its target, bypassing CallMethod's
    // class walk.
    const ReflectedFunction* giveWeapon = manager->GetElementClasses().ped->GetFunction("giveWeapon");
    CArgumentArray arguments;
    arguments.AddNumber(int32_t(1));
    arguments.AddNumber(int32_t(1));
    tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Call(giveWeapon, arguments, object);
    EXPECT_FALSE(result.m_bResult);
    EXPECT_TRUE(result.KeptContract());
}

TEST_F(ElementMembers, TheGameNamespaceIsAlsoCalledGame)
{
    ASSERT_NE(game, nullptr);
    // The namespace fetched as rova also answers to the alias game.
    EXPECT_STREQ(game->GetAlias(), "game");
    for (const char* name : {"Entity", "Physical", "Ped", "Player", "Object", "Building", "Dummy"})
        EXPECT_NE(game->GetClass(name), nullptr) << name;
}

using VehicleMembers = GameNativesFixture;

TEST_F(VehicleMembers, CreateVehicleBuildsATrainOnlyForTheTrainModelOfGame1)
{
    struct Case {
        int game;
        int model;
        int32_t type;
    };
    // Only model 124 on game 1 makes a train. The same model on game 2, or another model on game
    // 1, makes a plain vehicle.
    for (const Case& c : {Case{1, 124, ELEMENT_TRAIN}, Case{2, 124, ELEMENT_VEHICLE}, Case{1, 130, ELEMENT_VEHICLE}}) {
        SetGame(c.game);
        tNativeCallResult result = CallIn(game, "createVehicle", c.model, CVector3D{1, 2, 3});
        auto* vehicle = ObjectOf<CServerVehicle>(result);
        ASSERT_NE(vehicle, nullptr);
        EXPECT_EQ(vehicle->GetType(), c.type) << c.game << " " << c.model;
        EXPECT_TRUE(vehicle->IsRegistered());
        EXPECT_EQ(vehicle->GetModelIndex(), c.model);
        EXPECT_EQ(vehicle->GetMatrix().GetTranslation(), (CVector3D{1, 2, 3}));
    }
    // One train among three vehicles: the train is counted both as a train and as a vehicle.
    EXPECT_EQ(IntegerOf(CallIn(global, "getTrainCount")), 1);
    EXPECT_EQ(IntegerOf(CallIn(global, "getVehicleCount")), 3);
}

TEST_F(VehicleMembers, LockEngineAndFixSendOnlyChangesAndRefuseLockStatusesAboveSix)
{
    AddClient(0);
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    vehicle->SetCreatedFor(0, true);
    // Statuses above 6 are refused. 263 is refused too, because only its low byte is checked.
    tNativeCallResult refused = Set(vehicle, "lockedStatus", 7);
    EXPECT_FALSE(refused.m_bResult);
    EXPECT_EQ(refused.m_error, "invalid vehicle lock status");
    EXPECT_FALSE(Set(vehicle, "lockedStatus", 263).m_bResult) << "7 in its low byte";
    // Setting locked to true gives status 2, and status 6 also reads back as locked.
    ASSERT_TRUE(Set(vehicle, "locked", true).m_bResult);
    EXPECT_EQ(IntegerOf(Get(vehicle, "lockedStatus")), 2);
    ASSERT_TRUE(Set(vehicle, "lockedStatus", 6).m_bResult);
    EXPECT_TRUE(Get(vehicle, "locked").m_value->ToBoolean());
    // The second, identical engine set sends nothing, so only one engine message is counted.
    ASSERT_TRUE(Set(vehicle, "engine", true).m_bResult);
    ASSERT_TRUE(Set(vehicle, "engine", true).m_bResult);
    EXPECT_TRUE(Get(vehicle, "engine").m_value->ToBoolean());
    ASSERT_TRUE(CallMethod(vehicle, "fix").m_bResult);
    // Two lock messages: one for locking to 2, then one for going from 2 to 6. The refused sets
    // sent nothing.
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_LOCK), 2u);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_ENGINE), 1u);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_FIX), 1u);
}

TEST_F(VehicleMembers, ColourChangesLeaveRgbModeAndSendOnlyWhenSomethingChanged)
{
    AddClient(0);
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    vehicle->SetCreatedFor(0, true);
    // Repeating the same palette colours sends nothing.
    ASSERT_TRUE(CallMethod(vehicle, "setColours", 1, 2).m_bResult);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 1u);
    ASSERT_TRUE(CallMethod(vehicle, "setColours", 1, 2).m_bResult);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 1u) << "the colours it has";
    ASSERT_TRUE(CallMethod(vehicle, "setRGBColours", 0xFF0000, 0x00FF00).m_bResult);
    EXPECT_TRUE(vehicle->IsRGBMode());
    // Only two RGB colours were given; the third and fourth slots hold 0xFF000000.
    EXPECT_EQ(vehicle->GetRGBColours(), (std::array<uint32_t, 4>{0xFF0000, 0x00FF00, 0xFF000000, 0xFF000000}));
    ASSERT_TRUE(Set(vehicle, "colour1", 1).m_bResult);
    EXPECT_TRUE(vehicle->IsRGBMode()) << "the palette colour it has, even in RGB mode";
    // The RGB call sent the second message; setting colour1 to its current value sent none.
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 2u);
    // Setting palette colours, even unchanged ones, leaves RGB mode and sends, making 3. colour4 =
    // 260 keeps its low byte 4 and makes 4.
    ASSERT_TRUE(CallMethod(vehicle, "setColours", 1, 2).m_bResult);
    EXPECT_FALSE(vehicle->IsRGBMode());
    ASSERT_TRUE(Set(vehicle, "colour4", 260).m_bResult);
    EXPECT_EQ(IntegerOf(Get(vehicle, "colour4")), 4);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 4u);
    ASSERT_TRUE(CallMethod(vehicle, "randomiseColours").m_bResult);
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 5u) << "sent even without a definition";
}

TEST_F(VehicleMembers, GetOccupantRefusesSeatsOutsideZeroToEight)
{
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    auto* ped = Registered<CServerPed>(ELEMENT_PED);
    // Seat 8 is the last of the nine seats, 0 to 8.
    ASSERT_TRUE(CallMethod(ped, "warpIntoVehicle", static_cast<CBaseObject*>(vehicle), 8).m_bResult);
    EXPECT_EQ(ObjectOf<CServerPed>(CallMethod(vehicle, "getOccupant", 8)), ped);
    EXPECT_EQ(ObjectOf<CServerPed>(CallMethod(vehicle, "getOccupant", 0)), nullptr);
    // getOccupants lists only filled seats, here the one ped.
    tNativeCallResult occupants = CallMethod(vehicle, "getOccupants");
    ASSERT_NE(occupants.m_value, nullptr);
    auto* list = dynamic_cast<CArgumentArray*>(occupants.m_value.Get());
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->GetArrayCount(), 1u);
    EXPECT_EQ(list->GetAt(0)->ToObject(), ped);
    // Hazard: a seat outside the nine would read past them.
    for (int seat : {-1, 9, 1000}) {
        tNativeCallResult result = CallMethod(vehicle, "getOccupant", seat);
        EXPECT_FALSE(result.m_bResult) << seat;
        // The error quotes the refused seat as given, for example "Seat 1000 is out of range (0 to
        // 8)".
        EXPECT_EQ(result.m_error, "Seat " + std::to_string(seat) + " is out of range (0 to 8)");
    }
}

TEST_F(VehicleMembers, TrainPropertiesStoreTheirFields)
{
    auto* train = Registered<CServerTrain>(ELEMENT_TRAIN);
    // Track 258 is stored as 2, its low byte.
    ASSERT_TRUE(Set(train, "track", 258).m_bResult);
    ASSERT_TRUE(Set(train, "trackPosition", 0.5).m_bResult);
    ASSERT_TRUE(Set(train, "speed", 3.0).m_bResult);
    ASSERT_TRUE(Set(train, "derailed", true).m_bResult);
    ASSERT_TRUE(Set(train, "headlights", false).m_bResult);
    EXPECT_EQ(IntegerOf(Get(train, "track")), 2);
    EXPECT_EQ(NumberOf(Get(train, "trackPosition")), 0.5f);
    EXPECT_EQ(NumberOf(Get(train, "speed")), 3.0f);
    EXPECT_TRUE(Get(train, "derailed").m_value->ToBoolean());
    EXPECT_FALSE(Get(train, "headlights").m_value->ToBoolean());
    // taillights was never set and reads true.
    EXPECT_TRUE(Get(train, "taillights").m_value->ToBoolean());
    // Nothing was sent; no client was added to receive it.
    EXPECT_TRUE(sender.sent.empty());
}

} // namespace

namespace {

using MatchNatives = GameNativesFixture;

// Builds an expected message body: the values written as consecutive 32-bit integers, with writing
// stopped after the first failure.
Bytes Integers(std::initializer_list<int32_t> values)
{
    return Written([&](CBinaryWriter& w) {
        bool ok = true;
        for (int32_t value : values)
            ok = ok && w.WriteInt32(value);
        return ok;
    });
}

TEST_F(MatchNatives, QuickMatchHostSessionAndJoinSessionStoreTheMatchAndTellTheClient)
{
    // The match natives work only when the server runs game 5.
    SetGame(5);
    auto* host = static_cast<CRovaClient*>(AddClient(1, "Host"));
    auto* guest = static_cast<CRovaClient*>(AddClient(2, "Guest"));
    // quickMatch sends its two integers, 8 and 2, unchanged to the guest.
    EXPECT_TRUE(CallIn(game, "quickMatch", static_cast<CBaseObject*>(guest), 8, 2).m_bResult);
    EXPECT_EQ(BodiesTo(PeerOf(2), MESSAGE_QUICK_MATCH), std::vector<Bytes>{Integers({8, 2})});
    // hostSession also stores the mode and episode on the host client.
    EXPECT_TRUE(CallIn(game, "hostSession", static_cast<CBaseObject*>(host), 4, -1).m_bResult);
    EXPECT_EQ(BodiesTo(PeerOf(1), MESSAGE_HOST_SESSION), std::vector<Bytes>{Integers({4, -1})});
    EXPECT_EQ(host->GetMatchGameMode(), 4);
    EXPECT_EQ(host->GetMatchEpisode(), -1);
    // joinSession copies the host's stored mode 4 and episode -1 to the guest and sends them
    // followed by the host's index, 1.
    EXPECT_TRUE(CallIn(game, "joinSession", static_cast<CBaseObject*>(guest), static_cast<CBaseObject*>(host)).m_bResult);
    EXPECT_EQ(BodiesTo(PeerOf(2), MESSAGE_JOIN_SESSION), std::vector<Bytes>{Integers({4, -1, 1})});
    EXPECT_EQ(guest->GetMatchGameMode(), 4);
    EXPECT_EQ(guest->GetMatchEpisode(), -1);
}

TEST_F(MatchNatives, TheMatchFunctionsAreErrorsOnAnotherGameAndForTheConsole)
{
    // On game 3, all three match natives return the same error.
    SetGame(3);
    CNetMachine* client = AddClient(1, "Ann");
    for (const char* name : {"quickMatch", "hostSession"}) {
        const tNativeCallResult result = CallIn(game, name, static_cast<CBaseObject*>(client), 1, 1);
        EXPECT_FALSE(result.m_bResult) << name;
        EXPECT_EQ(result.m_error, "Rova IV specific function.") << name;
    }
    EXPECT_EQ(CallIn(game, "joinSession", static_cast<CBaseObject*>(client), static_cast<CBaseObject*>(client)).m_error,
              "Rova IV specific function.");
    SetGame(5);
    // Under game 5 the console is still refused.
    EXPECT_FALSE(CallIn(game, "quickMatch", static_cast<CBaseObject*>(server->GetConsoleClient()), 1, 1).m_bResult);
    // Neither the refusals on game 3 nor the console call sent anything.
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(MatchNatives, CameraInteriorReadsTheClientsByteAndSettingItSendsTheLowEightBits)
{
    auto* client = static_cast<CRovaClient*>(AddClient(1, "Ann"));
    client->SetStateByte(12);
    EXPECT_EQ(IntegerOf(Get(client, "cameraInterior")), 12);
    // 263 is stored as 7, its low eight bits, and that value is both sent and read back.
    EXPECT_TRUE(Set(client, "cameraInterior", 263).m_bResult);
    EXPECT_EQ(client->GetStateByte(), 7);
    EXPECT_EQ(BodiesTo(PeerOf(1), MESSAGE_STATE_BYTE), std::vector<Bytes>{Bytes{7}});
    EXPECT_EQ(IntegerOf(Get(client, "cameraInterior")), 7);
}

} // namespace
