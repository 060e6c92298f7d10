// Messages 106 (entering and leaving), 120 (engine) and 121 (vehicle switch) through the
// server's message table: syncer checks, events, relays and the vehicle's syncer.

#include "GameElementTestSupport.h"

#include "Elements/Vehicle.h"
#include "Scripting/EventHandlers.h"

#include "Engine/LambdaFunction.h"

#include <optional>

using namespace GameElementTest;

namespace {

// Messages 106, 120 and 121 through the server's message table.
struct VehiclePackets : GameElementFixture {
    // Slot 0 syncs the ped and slot 1 syncs the vehicle, and both elements exist for both clients.
    // The sent log is cleared so each test sees only the messages it causes.
    VehiclePackets()
    {
        driver = Client(0);
        other = Client(1);
        vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
        ped = Registered<CServerPed>(ELEMENT_PED);
        ped->SetSyncer(driver, false);
        vehicle->SetSyncer(other, false);
        for (CNetObject* element : {static_cast<CNetObject*>(vehicle), static_cast<CNetObject*>(ped)}) {
            element->SetCreatedFor(0, true);
            element->SetCreatedFor(1, true);
        }
        sender.sent.clear();
    }

    CNetMachine* Client(int32_t slot)
    {
        auto* client = static_cast<CRovaClient*>(AddClient(slot));
        // Every client is marked anticheat-verified before any message is handled.
        client->SetAnticheatVerified(true);
        return client;
    }

    void Send(int32_t slot, uint32_t id, const Bytes& body)
    {
        CMemoryStream stream(body.data(), body.size());
        CBinaryReader reader(&stream);
        // The body goes straight to the message table as if it came from that slot's peer, with no
        // transport framing.
        server->ProcessPacket(PeerOf(slot), id, reader);
    }

    static Bytes Body(int32_t id, uint8_t value, std::optional<int32_t> vehicleId = std::nullopt)
    {
        // Writes the element id, a one-byte value and, if given, the vehicle id. The && chain
        // stops at the first failed write.
        return Written([&](CBinaryWriter& w) {
            return w.WriteInt32(id) && w.WriteUInt8(value) && (!vehicleId || w.WriteInt32(*vehicleId));
        });
    }

    // Handlers of the event that record its arguments and prevent it when asked.
    void Watch(const char* event, bool prevent)
    {
        // Every handler appends to the same raised list. Each call adds a further handler rather
        // than replacing one, so an event watched twice is recorded twice.
        auto handler = MakeStrong<CLambdaFunction>([this, prevent](const CArgumentArray& arguments, CReturnValue*) {
            raised.emplace_back();
            // Index 0 is the event object itself, so only the later arguments are recorded.
            for (size_t i = 1; i < arguments.GetArrayCount(); ++i)
                raised.back().push_back(arguments.GetAt(i)->ToObject());
            if (prevent)
                static_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject())->PreventDefault();
            return true;
        });
        server->GetEventHandlers()->GetEventType(event)->AddHandler(
            MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    }

    CNetMachine* driver = nullptr;
    CNetMachine* other = nullptr;
    CServerVehicle* vehicle = nullptr;
    CServerPed* ped = nullptr;
    std::vector<std::vector<CBaseObject*>> raised;
};

TEST_F(VehiclePackets, EnteringHandsTheVehicleToThePedsSyncerAndRelaysTheMessage)
{
    Watch("OnPedEnterVehicle", false);
    // Actions 2 and 3 both count as entering. The vehicle's syncer is reset to slot 1 before each
    // pass so the handover can be seen every time.
    for (uint8_t action : {2, 3}) {
        vehicle->SetSyncer(other, false);
        sender.sent.clear();
        const Bytes body = Body(ped->GetId(), action, vehicle->GetId());
        Send(0, MESSAGE_VEHICLE_ENTRY, body);
        EXPECT_EQ(vehicle->GetSyncer(), driver) << int(action);
        EXPECT_EQ(BodiesTo(PeerOf(1), MESSAGE_VEHICLE_ENTRY), std::vector<Bytes>{body}) << int(action);
    }
    ASSERT_EQ(raised.size(), 2u);
    // The entering ped and the vehicle come first, and the third argument is null here.
    EXPECT_EQ(raised[0], (std::vector<CBaseObject*>{ped, vehicle, nullptr}));
}

TEST_F(VehiclePackets, APreventedEntryOrAForcedSyncerKeepsTheVehiclesSyncer)
{
    vehicle->SetSyncer(other, true);
    Send(0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 2, vehicle->GetId()));
    EXPECT_EQ(vehicle->GetSyncer(), other) << "forced";
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_ENTRY), 1u) << "still relayed";

    vehicle->SetSyncer(other, false);
    sender.sent.clear();
    // A preventing handler stops both the relay and the syncer change, yet the event is still
    // raised once.
    Watch("OnPedEnterVehicle", true);
    Send(0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 2, vehicle->GetId()));
    EXPECT_EQ(vehicle->GetSyncer(), other);
    EXPECT_EQ(raised.size(), 1u);
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(VehiclePackets, ExitingRaisesItsEventOnlyForAPedWithAVehicleAndMayBePrevented)
{
    Watch("OnPedExitVehicle", false);
    // Action 1 carries only the ped's id.
    Send(0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 1));
    EXPECT_TRUE(raised.empty()) << "the ped sits in no vehicle";
    ped->WarpIntoVehicle(vehicle, 0);
    sender.sent.clear();
    Send(0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 1));
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0], (std::vector<CBaseObject*>{ped, vehicle}));
    EXPECT_EQ(BodiesTo(PeerOf(1), MESSAGE_VEHICLE_ENTRY), std::vector<Bytes>{Body(ped->GetId(), 1)});
    // This second handler prevents the exit, and the first handler still runs alongside it.
    Watch("OnPedExitVehicle", true);
    sender.sent.clear();
    Send(0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 1));
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(VehiclePackets, MessagesFromAnotherClientTruncatedOrNamingTheWrongElementDoNothing)
{
    Watch("OnPedEnterVehicle", false);
    Watch("OnPedExitVehicle", false);
    // The ped is put into the vehicle first, so exit messages have a vehicle to act on.
    ped->WarpIntoVehicle(vehicle, 0);
    sender.sent.clear();
    const Bytes enter = Body(ped->GetId(), 2, vehicle->GetId());
    struct Case {
        const char* what;
        int32_t slot;
        uint32_t id;
        Bytes body;
    };
    // No case sends anything, so the log need not be cleared between cases. "Entry for a vehicle"
    // comes from slot 1, the vehicle's syncer, naming the vehicle where a ped belongs. "Engine cut
    // short" carries only a four-byte id of 0.
    const Case cases[] = {
        {"entry from a client that does not sync the ped", 1, MESSAGE_VEHICLE_ENTRY, enter},
        {"entry cut short", 0, MESSAGE_VEHICLE_ENTRY, Bytes(enter.begin(), enter.end() - 1)},
        {"entry into a ped", 0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 2, ped->GetId())},
        {"entry into nothing", 0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 2, -1)},
        {"entry for a vehicle", 1, MESSAGE_VEHICLE_ENTRY, Body(vehicle->GetId(), 1)},
        {"an unknown action", 0, MESSAGE_VEHICLE_ENTRY, Body(ped->GetId(), 4, vehicle->GetId())},
        {"engine from a client that does not sync the vehicle", 0, MESSAGE_VEHICLE_ENGINE, Body(vehicle->GetId(), 1)},
        {"engine cut short", 1, MESSAGE_VEHICLE_ENGINE, Bytes(4, 0)},
        {"engine of a ped", 0, MESSAGE_VEHICLE_ENGINE, Body(ped->GetId(), 1)},
        {"switch from a client that does not sync the vehicle", 0, MESSAGE_VEHICLE_SWITCH, Body(vehicle->GetId(), 1)},
        {"switch of an id nobody has", 1, MESSAGE_VEHICLE_SWITCH, Body(-5, 1)},
    };
    for (const Case& c : cases) {
        Send(c.slot, c.id, c.body);
        EXPECT_TRUE(sender.sent.empty()) << c.what;
        EXPECT_TRUE(raised.empty()) << c.what;
        EXPECT_EQ(vehicle->GetSyncer(), other) << c.what;
    }
    EXPECT_FALSE(vehicle->GetEngine());
    EXPECT_EQ(vehicle->GetVehicleSwitch(), 0);
}

TEST_F(VehiclePackets, EngineAndSwitchFromTheVehiclesSyncerAreStoredAndSentOnlyWhenTheyChange)
{
    // The 7 is not relayed, but the 1 that follows is, turning the engine on; so the 7 did not
    // count as a change.
    Send(1, MESSAGE_VEHICLE_ENGINE, Body(vehicle->GetId(), 7));
    Send(1, MESSAGE_VEHICLE_ENGINE, Body(vehicle->GetId(), 1));
    EXPECT_TRUE(vehicle->GetEngine());
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_ENGINE), std::vector<Bytes>{Body(vehicle->GetId(), 1)});
    // Switch value 5 is not relayed. Then 1 and 0 each change the stored value, and each is sent
    // to slot 0.
    Send(1, MESSAGE_VEHICLE_SWITCH, Body(vehicle->GetId(), 5));
    Send(1, MESSAGE_VEHICLE_SWITCH, Body(vehicle->GetId(), 1));
    Send(1, MESSAGE_VEHICLE_SWITCH, Body(vehicle->GetId(), 0));
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_SWITCH),
              (std::vector<Bytes>{Body(vehicle->GetId(), 1), Body(vehicle->GetId(), 0)}));
}

} // namespace
