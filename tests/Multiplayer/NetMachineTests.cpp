/*
 * Tests the network client record (CNetMachine) and the slot table that holds clients
 * (CNetMachines), both through their C++ methods and through the reflected script natives.
 * MachineFixture wires a context, a scripting host, a recording sender and the slot table into one
 * server-side CElementTableMgr. That manager's client class supplies the functions and properties
 * the helpers resolve by name. Every packet a machine sends is appended to sender.sent, and the
 * tests decode its body field by field with BodyReader, clearing sender.sent before the step they
 * check. The fixture publishes its context globally on construction and releases every slot before
 * unhooking it on destruction.
 */
#include "MultiplayerTestSupport.h"

#include "Engine/ReflectedClass.h"
#include "Multiplayer/DisconnectReason.h"
#include "Multiplayer/MessageIds.h"

using namespace MultiplayerTest;

namespace {

// Members are built in declaration order, so scripting, sender and machines already exist when
// manager's initializer takes their addresses; the trailing true makes it the server side, unlike
// the client-side manager built with false further down.
struct MachineFixture : ::testing::Test {
    MachineFixture()
    {
        context.SetConsole(nullptr);
        // The context is published through GGlobal before any test body runs, and cleared only
        // after every machine has been released.
        GGlobal.m_pContext = &context;
    }
    ~MachineFixture() override
    {
        // Slots are released while the global context is still set, so machine teardown runs with
        // it in place.
        machines.ReleaseAll();
        GGlobal.m_pContext = nullptr;
    }

    // A client in `slot` with a peer; joined unless told otherwise.
    CNetMachine* AddClient(int32_t slot, const char* name, bool joined = true)
    {
        auto client = MakeStrong<CNetMachine>(&manager);
        client->SetIndex(slot);
        client->SetName(name);
        // The peer handle is slot + 100, so slot 4 gets peer 104 and even slot 0 gets 100, never
        // the empty handle that the slot table treats as nobody's.
        client->SetPeer(NetPeer{uint64_t(slot) + 100});
        client->SetJoined(joined);
        machines.SetMachine(slot, client);
        // The slot table's reference is what keeps the returned raw pointer valid once the local
        // `client` goes out of scope.
        return client.Get();
    }

    // The console is never given a peer, which the ping, send and player tests rely on; its two
    // flags are what the record test expects to read back as FlagAdministrator | FlagConsole.
    CNetMachine* AddConsole()
    {
        auto console = MakeStrong<CNetMachine>(&manager);
        console->SetIndex(CNetMachines::ConsoleSlot);
        console->SetName("Console");
        console->SetConsole(true);
        console->SetAdministrator(true);
        machines.SetMachine(CNetMachines::ConsoleSlot, console);
        return console.Get();
    }

    tNativeCallResult CallMethod(const char* name, CNetMachine* self) { return CallMethod(name, self, *NoArguments()); }
    // Resolves the native by name on the manager's client class and runs it on `self`; the name
    // tags both expectations, so a failure inside a loop shows which native it was.
    tNativeCallResult CallMethod(const char* name, CNetMachine* self, const CArgumentArray& arguments)
    {
        ReflectedFunction* function = manager.GetClientClass()->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(&scripting).Call(function, arguments, self);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
    tNativeCallResult CallGlobal(const char* name) { return CallGlobal(name, *NoArguments()); }
    // Same as CallMethod, but the function comes from the global namespace and is called without
    // an instance.
    tNativeCallResult CallGlobal(const char* name, const CArgumentArray& arguments)
    {
        ReflectedFunction* function = scripting.GetGlobal()->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(&scripting).Call(function, arguments);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
    // Unlike the call helpers, the property accessors check nothing themselves; tests read
    // m_bResult and m_error from the result.
    tNativeCallResult Get(const char* property, CNetMachine* self)
    {
        return CNativeCallHelper(&scripting).Get(manager.GetClientClass()->GetProperty(property), self);
    }
    tNativeCallResult Set(const char* property, CNetMachine* self, Strong<CArgument> value)
    {
        return CNativeCallHelper(&scripting).Set(manager.GetClientClass()->GetProperty(property), value, self);
    }

    // `*NoArguments()` dereferences a temporary strong reference that lives to the end of the full
    // expression, which covers the call it is passed to.
    static Strong<CArgumentArray> NoArguments() { return MakeStrong<CArgumentArray>(); }

    Context context;
    CScripting scripting;
    CRecordingSender sender;
    CNetMachines machines;
    CElementTableMgr manager{&scripting, &sender, &machines, true};
};

int32_t Integer(const tNativeCallResult& result)
{
    // -999 is returned when there is no value or it is not a number, so an expectation such as -1
    // for a machine without a peer cannot pass by accident on an empty result.
    int32_t value = -999;
    if (result.m_value && result.m_value->IsNumber())
        result.m_value->ToNumber(value);
    return value;
}

CBaseObject* Object(const tNativeCallResult& result)
{
    // Null when the result carries no value at all, so a native that returned nothing compares
    // equal to an expected nullptr.
    return result.m_value ? result.m_value->ToObject() : nullptr;
}

const CArgumentArray& Arguments(std::initializer_list<Strong<CArgument>> values)
{
    // Kept until the next call: each test uses one list at a time.
    static Strong<CArgumentArray> list;
    list = MakeStrong<CArgumentArray>();
    // Values are added in the order given, which is the positional order the native sees.
    for (const Strong<CArgument>& value : values)
        list->Add(value);
    return *list;
}

} // namespace

// Index, game and player id all start at -1, the address defaults to the IPv4 family, and the
// class is the manager's client class.
TEST_F(MachineFixture, ANewMachineHasTheDocumentedStartingState)
{
    auto machine = MakeStrong<CNetMachine>(&manager);
    EXPECT_EQ(machine->GetIndex(), -1);
    EXPECT_EQ(machine->GetGame(), -1);
    EXPECT_EQ(machine->GetPlayerId(), -1);
    EXPECT_EQ(machine->GetAddress().m_family, AF_INET);
    EXPECT_FALSE(machine->GetPeer());
    EXPECT_FALSE(machine->IsJoined());
    EXPECT_TRUE(machine->IsStreamingEnabled());
    EXPECT_EQ(machine->GetReflectedClass(), manager.GetClientClass());
}

TEST_F(MachineFixture, TheClientRecordCarriesFlagsGamePlayerNameAndData)
{
    CNetMachine* client = AddClient(4, "Ann");
    client->SetGame(3);
    client->SetAdministrator(true);
    client->SetData("team", MakeStrong<CArgumentInteger>(7), false);

    // The record is read back in order: flags byte, game as a signed byte, player element id,
    // name, then a uint16 count and each unsynced data entry as key, type byte and value; nothing
    // may follow.
    Packet record;
    ASSERT_TRUE(client->Write(&record));
    BodyReader reader(Bytes(record.GetData(), record.GetData() + record.GetSize()));
    EXPECT_EQ(reader.Read<uint8_t>(), CNetMachine::FlagAdministrator);
    EXPECT_EQ(reader.Read<int8_t>(), 3);
    EXPECT_EQ(reader.Read<int32_t>(), -1) << "no player element";
    EXPECT_EQ(reader.Read<std::string>(), "Ann");
    EXPECT_EQ(reader.Read<uint16_t>(), 1) << "data stored without sync travels in the record";
    EXPECT_EQ(reader.Read<std::string>(), "team");
    EXPECT_EQ(reader.Read<uint8_t>(), ARGUMENT_INTEGER);
    EXPECT_EQ(reader.Read<int32_t>(), 7);
    EXPECT_TRUE(reader.AtEnd());

    CNetMachine* console = AddConsole();
    EXPECT_EQ(console->GetFlags(), CNetMachine::FlagAdministrator | CNetMachine::FlagConsole);
}

TEST_F(MachineFixture, SetDataMirrorsStoresAndRefusesWhatHasNoWireForm)
{
    CNetMachine* client = AddClient(2, "Bo");
    struct Case {
        const char* what;
        Strong<CArgument> value;
        bool sync;
        bool stored;
        bool sent;
    };
    auto instance = MakeStrong<CArgumentObject>(MakeStrong<CBaseObject>().Get());
    // Each case uses the same key, so a later case sees what an earlier one stored.
    const Case cases[] = {
        {"a synced string is sent and stored", MakeStrong<CArgumentString>("red"), true, true, true},
        {"an unsynced number is stored only", MakeStrong<CArgumentInteger>(5), false, true, false},
        // Hazard: a value that cannot travel must not reach clients as a message cut short.
        {"an instance is refused and nothing is sent", instance, true, false, false},
    };
    // For the refused instance the key still holds the integer 5 from the case before, so the
    // stored-check is false because the type differs, not because the key is empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared per case, so each case counts only its own sends.
        sender.sent.clear();
        EXPECT_EQ(client->SetData("key", c.value, c.sync), c.stored);
        EXPECT_EQ(client->GetData("key") != nullptr && client->GetData("key")->GetType() == c.value->GetType(),
                  c.stored);
        ASSERT_EQ(sender.sent.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            EXPECT_EQ(sender.sent[0].id, MESSAGE_CLIENT_DATA);
            EXPECT_TRUE(sender.sent[0].flags & PACKET_FLAG_EVERYONE);
            // Body: uint16 client count 1, the client's slot 2, uint16 entry count 1, then key,
            // type byte and string value.
            BodyReader reader(sender.sent[0].body);
            EXPECT_EQ(reader.Read<uint16_t>(), 1);
            EXPECT_EQ(reader.Read<int32_t>(), 2);
            EXPECT_EQ(reader.Read<uint16_t>(), 1);
            EXPECT_EQ(reader.Read<std::string>(), "key");
            EXPECT_EQ(reader.Read<uint8_t>(), ARGUMENT_STRING);
            EXPECT_EQ(reader.Read<std::string>(), "red");
            EXPECT_TRUE(reader.AtEnd());
        }
    }

    sender.sent.clear();
    // Storing nil with sync is a removal: it returns true, drops the key and still sends one
    // entry.
    EXPECT_TRUE(client->SetData("key", MakeStrong<CArgument>(ARGUMENT_NIL), true));
    EXPECT_EQ(client->GetData("key"), nullptr) << "nil removes the key";
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(sender.sent[0].body.back(), ARGUMENT_NIL) << "a removal carries type 0 and no payload";
}

TEST_F(MachineFixture, RemovingDataTellsClientsOnlyAboutKeysThatExistedButClearingAlwaysDoes)
{
    CNetMachine* client = AddClient(1, "Cy");
    EXPECT_FALSE(client->RemoveData("missing"));
    EXPECT_TRUE(sender.sent.empty());

    // The value is stored without sync, yet removing it still sends MESSAGE_CLIENT_DATA.
    client->SetData("a", MakeStrong<CArgumentInteger>(1), false);
    EXPECT_TRUE(client->RemoveData("a"));
    ASSERT_EQ(sender.Ids(), std::vector<uint32_t>{MESSAGE_CLIENT_DATA});

    // ClearData sends MESSAGE_CLIENT_DATA_CLEARED even though the map is already empty at this
    // point.
    client->ClearData();
    ASSERT_EQ(sender.Ids(), (std::vector<uint32_t>{MESSAGE_CLIENT_DATA, MESSAGE_CLIENT_DATA_CLEARED}));
    BodyReader reader(sender.sent[1].body);
    // Body: uint16 client count 1, then slot 1, and nothing else.
    EXPECT_EQ(reader.Read<uint16_t>(), 1);
    EXPECT_EQ(reader.Read<int32_t>(), 1);
    EXPECT_TRUE(reader.AtEnd());
}

TEST_F(MachineFixture, DataNativesStoreReadAndRemoveValues)
{
    CNetMachine* client = AddClient(0, "Di");
    // The third argument is the sync flag; false stores without sending anything.
    EXPECT_TRUE(CallMethod("setData", client, Arguments({MakeStrong<CArgumentString>("k"),
                                                         MakeStrong<CArgumentInteger>(9),
                                                         MakeStrong<CArgumentBoolean>(false)}))
                    .m_bResult);
    EXPECT_TRUE(sender.sent.empty()) << "sync false";
    EXPECT_EQ(Integer(CallMethod("getData", client, Arguments({MakeStrong<CArgumentString>("k")}))), 9);
    // An unknown key gives an undefined value, not a failed call.
    EXPECT_TRUE(
        CallMethod("getData", client, Arguments({MakeStrong<CArgumentString>("other")})).m_value->IsUndefined());

    const tNativeCallResult refused = CallMethod(
        "setData", client,
        Arguments({MakeStrong<CArgumentString>("k"), MakeStrong<CArgumentObject>(MakeStrong<CBaseObject>().Get())}));
    EXPECT_FALSE(refused.m_bResult);
    EXPECT_EQ(refused.m_error, "data is not storable");

    // Clearing broadcasts even though the only stored value was set without sync.
    CallMethod("removeAllData", client);
    EXPECT_EQ(client->GetData("k"), nullptr);
    EXPECT_EQ(sender.Ids(), std::vector<uint32_t>{MESSAGE_CLIENT_DATA_CLEARED});
}

TEST_F(MachineFixture, ChangingTheAdministratorFlagBroadcastsTheFlagsButSettingItAgainDoesNot)
{
    CNetMachine* client = AddClient(5, "Ed");
    // Setting the flag to the value it already has sends nothing; only the change to true produces
    // MESSAGE_CLIENT_FLAGS.
    EXPECT_TRUE(Set("administrator", client, MakeStrong<CArgumentBoolean>(false)).m_bResult);
    EXPECT_TRUE(sender.sent.empty());
    EXPECT_TRUE(Set("administrator", client, MakeStrong<CArgumentBoolean>(true)).m_bResult);
    ASSERT_EQ(sender.Ids(), std::vector<uint32_t>{MESSAGE_CLIENT_FLAGS});
    BodyReader reader(sender.sent[0].body);
    // Body: uint16 client count 1, slot 5, then the flags byte.
    EXPECT_EQ(reader.Read<uint16_t>(), 1);
    EXPECT_EQ(reader.Read<int32_t>(), 5);
    EXPECT_EQ(reader.Read<uint8_t>(), CNetMachine::FlagAdministrator);
    EXPECT_TRUE(Get("administrator", client).m_value->ToBoolean());
}

TEST_F(MachineFixture, APlayerElementIsNamedAnnouncedAndToldToItsClient)
{
    CNetMachine* client = AddClient(3, "Flo");
    CBaseObject* element = manager.AddElement(77);

    // Assigning the player names the element after the client, broadcasts MESSAGE_CLIENT_PLAYER,
    // then sends MESSAGE_LOCAL_PLAYER to the client's own peer.
    client->SetPlayer(element);
    EXPECT_EQ(client->GetPlayer(), element);
    EXPECT_EQ(manager.names[element], "Flo");
    ASSERT_EQ(sender.Ids(), (std::vector<uint32_t>{MESSAGE_CLIENT_PLAYER, MESSAGE_LOCAL_PLAYER}));
    BodyReader announced(sender.sent[0].body);
    EXPECT_EQ(announced.Read<uint16_t>(), 1);
    EXPECT_EQ(announced.Read<int32_t>(), 3);
    EXPECT_EQ(announced.Read<int32_t>(), 77);
    // The local-player message carries -1 while the manager has no record of the element being
    // created for this client.
    EXPECT_EQ(BodyReader(sender.sent[1].body).Read<int32_t>(), -1) << "not yet created on the client";
    EXPECT_EQ(sender.sent[1].peer, client->GetPeer());

    sender.sent.clear();
    client->SetPlayer(element);
    EXPECT_TRUE(sender.sent.empty()) << "the same element again changes nothing";

    // Once the element counts as created for this client, SendPlayer sends its real id 77.
    manager.created.insert({element, client});
    client->SendPlayer();
    EXPECT_EQ(BodyReader(sender.sent.back().body).Read<int32_t>(), 77);

    sender.sent.clear();
    EXPECT_EQ(Object(CallGlobal("getClientFromPlayerElement", Arguments({CArgument::Create(element)}))), client);
    // despawnPlayer destroys element 77 through the manager, clears the player and sends both
    // messages again with -1 as the element id.
    CallMethod("despawnPlayer", client);
    EXPECT_EQ(manager.destroyed, std::vector<int32_t>{77});
    EXPECT_EQ(client->GetPlayer(), nullptr);
    ASSERT_EQ(sender.Ids(), (std::vector<uint32_t>{MESSAGE_CLIENT_PLAYER, MESSAGE_LOCAL_PLAYER}));
    BodyReader cleared(sender.sent[0].body);
    // The count and slot are skipped to reach the element id.
    cleared.Read<uint16_t>();
    cleared.Read<int32_t>();
    EXPECT_EQ(cleared.Read<int32_t>(), -1);
    EXPECT_EQ(BodyReader(sender.sent[1].body).Read<int32_t>(), -1);
}

TEST_F(MachineFixture, ThePlayerSetterTakesOnlyRegisteredElementsOrNull)
{
    CNetMachine* client = AddClient(0, "Gus");
    // An object the manager never registered is refused and leaves the player unset.
    const tNativeCallResult stranger =
        Set("player", client, MakeStrong<CArgumentObject>(MakeStrong<CBaseObject>().Get()));
    EXPECT_FALSE(stranger.m_bResult);
    EXPECT_EQ(client->GetPlayer(), nullptr);

    CBaseObject* element = manager.AddElement(12);
    EXPECT_TRUE(Set("player", client, CArgument::Create(element)).m_bResult);
    EXPECT_EQ(Object(Get("player", client)), element);
    // Nil is accepted and resets the player id to -1.
    EXPECT_TRUE(Set("player", client, MakeStrong<CArgument>(ARGUMENT_NIL)).m_bResult);
    EXPECT_EQ(client->GetPlayerId(), -1);
}

TEST_F(MachineFixture, ClientLookupsListOnlyJoinedClientsAndKnowTheConsole)
{
    CNetMachine* console = AddConsole();
    CNetMachine* first = AddClient(0, "A");
    // Slot 1 holds a client that has not joined; it is missing from getClients and getClient
    // returns null for it.
    AddClient(1, "B", false);
    CNetMachine* third = AddClient(7, "C");

    const tNativeCallResult all = CallGlobal("getClients");
    auto* list = static_cast<CArgumentArray*>(all.m_value.Get());
    ASSERT_TRUE(list && list->IsArray());
    // The list holds joined clients in slot order: slot 0 then slot 7, without the console in slot
    // 255.
    ASSERT_EQ(list->GetArrayCount(), 2u) << "joined, not the console";
    EXPECT_EQ(list->GetAt(0)->ToObject(), first);
    EXPECT_EQ(list->GetAt(1)->ToObject(), third);

    struct Case {
        int32_t index;
        CNetMachine* expected;
    };
    // getClient(255) gives null although the console occupies that slot, so the console is reached
    // only through getConsole and localClient.
    for (const Case& c : {Case{0, first}, Case{1, nullptr}, Case{7, third}, Case{255, nullptr}}) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(Object(CallGlobal("getClient", Arguments({MakeStrong<CArgumentInteger>(c.index)}))), c.expected);
    }
    // Indices outside 0..255 fail the call with an error instead of returning null.
    for (int32_t index : {256, -1}) {
        const tNativeCallResult outside = CallGlobal("getClient", Arguments({MakeStrong<CArgumentInteger>(index)}));
        EXPECT_FALSE(outside.m_bResult);
        EXPECT_EQ(outside.m_error, "index out of bounds");
    }

    EXPECT_EQ(Object(CallGlobal("getConsole")), console);
    const ReflectedNamespace* global = scripting.GetGlobal();
    // On this server-side manager the local client is the console, which has no player element.
    EXPECT_EQ(Object(CNativeCallHelper(&scripting).Get(global->GetProperty("localClient"))), console);
    EXPECT_EQ(Object(CNativeCallHelper(&scripting).Get(global->GetProperty("localPlayer"))), nullptr);
}

TEST_F(MachineFixture, PingAndAddressComeFromTheTransport)
{
    CNetMachine* console = AddConsole();
    CNetMachine* client = AddClient(2, "Hal");
    CIPAddress address;
    // The recording sender supplies the address for the peer, which the client stores and the ip
    // property prints in dotted form.
    sender.GetPeerIP(client->GetPeer(), address);
    client->SetAddress(address);
    // A machine built fresh, never given a peer or a slot.
    auto departed = MakeStrong<CNetMachine>(&manager);

    // The console reads 0 even though it also has no peer; a machine without a peer reads -1, and
    // a connected client gets the sender's 42.
    EXPECT_EQ(Integer(Get("ping", console)), 0);
    EXPECT_EQ(Integer(Get("ping", client)), 42);
    EXPECT_EQ(Integer(Get("ping", departed)), -1) << "no peer";
    EXPECT_STREQ(Get("ip", client).m_value->ToString(), "127.0.0.1");
}

TEST_F(MachineFixture, DisconnectGoesThroughTheTransportWithKickedAsTheDefault)
{
    CNetMachine* console = AddConsole();
    CNetMachine* client = AddClient(0, "Ivy");
    // Without an argument the reason is DISCONNECT_KICKED; an explicit integer argument replaces
    // it, and both reach the transport paired with the client's peer.
    CallMethod("disconnect", client);
    CallMethod("disconnect", client, Arguments({MakeStrong<CArgumentInteger>(6)}));
    const std::vector<std::pair<NetPeer, uint32_t>> expected{{client->GetPeer(), DISCONNECT_KICKED},
                                                             {client->GetPeer(), DISCONNECT_GRACEFUL}};
    EXPECT_EQ(sender.disconnected, expected);

    // The console cannot be disconnected; the call fails with an error and nothing reaches the
    // transport.
    const tNativeCallResult refused = CallMethod("disconnect", console);
    EXPECT_FALSE(refused.m_bResult);
    EXPECT_EQ(refused.m_error, "Cannot disconnect the console");
}

TEST_F(MachineFixture, ServerOnlyMembersFailOffTheServerSide)
{
    CScripting clientScripting;
    // The same sender and slot table as the fixture, but a manager built with false, the client
    // side.
    CElementTableMgr clientSide(&clientScripting, &sender, &machines, false);
    auto machine = MakeStrong<CNetMachine>(&clientSide);
    for (const char* property : {"ip", "ping"}) {
        SCOPED_TRACE(property);
        const tNativeCallResult result =
            CNativeCallHelper(&clientScripting).Get(clientSide.GetClientClass()->GetProperty(property), machine);
        EXPECT_FALSE(result.m_bResult);
        EXPECT_EQ(result.m_error, "Must be used serverside");
    }
    const tNativeCallResult disconnect = CNativeCallHelper(&clientScripting)
                                             .Call(clientSide.GetClientClass()->GetFunction("disconnect"), *NoArguments(), machine);
    EXPECT_EQ(disconnect.m_error, "Must be used serverside");
    // On the client side the player property cannot be written at all.
    EXPECT_TRUE(clientSide.GetClientClass()->GetProperty("player")->IsReadOnly());

    // Even with sync requested, no data message leaves a client-side machine.
    machine->SetData("k", MakeStrong<CArgumentInteger>(1), true);
    EXPECT_TRUE(sender.sent.empty()) << "nothing is sent off the server side";
}

TEST_F(MachineFixture, TheConsoleIsNeverSentAnything)
{
    CNetMachine* console = AddConsole();
    // Being joined does not make the console a packet target.
    console->SetJoined(true);
    Packet packet(99);
    EXPECT_FALSE(console->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0));
    console->SendPlayer();
    EXPECT_TRUE(sender.sent.empty());
}

TEST(CNetMachines, SlotsAreFilledLowestFirstAndReleasedFromTheTop)
{
    // Static, because a local class may use a static local of the enclosing function but not
    // capture an ordinary one.
    static std::vector<int32_t> released;
    struct CNoisyMachine : CNetMachine {
        using CNetMachine::CNetMachine;
        ~CNoisyMachine() override { released.push_back(GetIndex()); }
    };
    released.clear();
    CNetMachines machines;
    EXPECT_EQ(machines.FindFreeClientSlot(), 0);
    for (int32_t index : {0, 1, 3, 255}) {
        // The slot table works with machines that have no manager.
        auto machine = MakeStrong<CNoisyMachine>(nullptr);
        machine->SetIndex(index);
        // Peer is index + 1, so NetPeer{4} belongs to slot 3 and the empty handle belongs to no
        // slot.
        machine->SetPeer(NetPeer{uint64_t(index) + 1});
        machines.SetMachine(index, machine);
    }
    // Slots 0, 1 and 3 are taken, so the lowest free one is 2; slot 255 does not count.
    EXPECT_EQ(machines.FindFreeClientSlot(), 2);
    EXPECT_EQ(machines.GetMachineFromPeer(NetPeer{4})->GetIndex(), 3);
    EXPECT_EQ(machines.GetMachineFromPeer(NetPeer{}), nullptr) << "the null handle is nobody's";
    EXPECT_EQ(machines.GetMachine(256), nullptr);
    EXPECT_EQ(machines.GetMachine(-1), nullptr);
    // Setting an out-of-range slot fails.
    EXPECT_FALSE(machines.SetMachine(256, nullptr));

    machines.ReleaseAll();
    // Each destructor records its index, showing that ReleaseAll walks from slot 255 down to slot
    // 0.
    EXPECT_EQ(released, (std::vector<int32_t>{255, 3, 1, 0}));
}

TEST(CNetMachines, WithEveryClientSlotTakenThereIsNoFreeSlot)
{
    CNetMachines machines;
    // Fills slots 0..254, every slot below ConsoleSlot, while slot 255 stays empty.
    for (int32_t index = 0; index < CNetMachines::ConsoleSlot; ++index)
        machines.SetMachine(index, MakeStrong<CNetMachine>(nullptr));
    EXPECT_EQ(machines.FindFreeClientSlot(), -1) << "slot 255 is the console's";
}
