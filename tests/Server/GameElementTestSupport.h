#pragma once
// Shared by the game element tests: a server with a recording transport and the game's element
// manager, clients placed straight into their slots, a vehicle stand-in with seats, and helpers
// that write and read element records.

#include "Elements/Building.h"
#include "Elements/Dummy.h"
#include "Elements/Object.h"
#include "Elements/Ped.h"
#include "Elements/Player.h"
#include "Elements/VehicleSeats.h"
#include "RovaClient.h"
#include "RovaServer.h"
#include "RovaServerManager.h"
#include "ServerStartup.h"

#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/MultiplayerTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

namespace GameElementTest {

using namespace Corvane3D;
using MultiplayerTest::BodyReader;
using MultiplayerTest::Bytes;
using MultiplayerTest::CRecordingSender;

// A vehicle as far as a ped's seat bookkeeping sees one: a type of 142, a position and nine seat
// references.
class CTestVehicle : public CNetObject, public IVehicleSeats {
public:
    explicit CTestVehicle(CNetObjectMgr* manager) : CNetObject(manager)
    {
        SetType(ELEMENT_VEHICLE);
        SetNetFlag(NETOBJECT_DISTANCE_STREAMING, true);
        SetStreamInDistance(100.0f);
        SetStreamOutDistance(200.0f);
    }

    bool SetPosition(const CVector3D& value) override
    {
        position = value;
        return true;
    }
    bool GetPosition(CVector3D& value) const override
    {
        value = position;
        return true;
    }
    CServerPed* GetOccupantReference(uint8_t seat) const override { return seats[seat].Get(); }
    void SetOccupantReference(uint8_t seat, CServerPed* ped) override
    {
        seats[seat] = ped;
        ++referenceWrites;
    }

    CVector3D position;
    std::array<Weak<CServerPed>, SeatCount> seats;
    int referenceWrites = 0;
};

// The bytes a writer call produced.
template <typename Write>
Bytes Written(Write write)
{
    Packet buffer;
    CBinaryWriter writer(&buffer);
    EXPECT_TRUE(write(writer));
    return Bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
}

// Runs a reader call over exactly these bytes; false when it failed or left bytes unread.
template <typename Read>
bool ReadAll(const Bytes& bytes, Read read)
{
    CMemoryStream stream(bytes.data(), bytes.size());
    CBinaryReader reader(&stream);
    return read(reader) && reader.GetRemaining() == 0;
}

struct GameElementFixture : ::testing::Test {
    GameElementFixture()
    {
        context.SetConsole(nullptr);
        GGlobal.m_pContext = &context;
        server = std::make_unique<CRovaServer>(sender);
        AttachGameManager(*server);
        server->CreateConsoleClient();
        manager = static_cast<CRovaServerManager*>(server->GetManager());
    }
    ~GameElementFixture() override
    {
        server.reset();
        GGlobal.m_pContext = nullptr;
    }

    static NetPeer PeerOf(int32_t slot) { return NetPeer{uint64_t(slot) + 100}; }

    void SetGame(int gameId) { server->GetSettings().m_gameId = gameId; }

    // A client in its slot with a connection; joined unless asked otherwise.
    CNetMachine* AddClient(int32_t slot, const char* name = "Client", bool joined = true)
    {
        auto client = MakeStrong<CRovaClient>(manager, true);
        client->SetIndex(slot);
        client->SetPeer(PeerOf(slot));
        client->SetName(name);
        client->SetJoined(joined);
        server->GetMachines().SetMachine(slot, client);
        return client.Get();
    }

    // A new unregistered element of the class that the factory builds for `type`.
    template <typename T>
    Strong<T> Make(int32_t type)
    {
        Strong<CNetObject> element = manager->Create(type);
        auto* typed = dynamic_cast<T*>(element.Get());
        EXPECT_NE(typed, nullptr) << "type " << type;
        return Strong<T>(typed);
    }

    template <typename T>
    T* Registered(int32_t type, CVector3D position = {})
    {
        Strong<T> element = Make<T>(type);
        element->SetPosition(position);
        EXPECT_TRUE(manager->RegisterNetObject(element));
        return element.Get();
    }

    CTestVehicle* RegisteredVehicle(CVector3D position = {})
    {
        auto vehicle = MakeStrong<CTestVehicle>(manager);
        vehicle->position = position;
        EXPECT_TRUE(manager->RegisterNetObject(vehicle));
        return vehicle.Get();
    }

    // Bodies of the messages with this id that reached the peer, in order.
    std::vector<Bytes> BodiesTo(NetPeer peer, uint32_t id) const
    {
        std::vector<Bytes> bodies;
        for (const auto& message : sender.SentTo(peer)) {
            if (message.id == id)
                bodies.push_back(message.body);
        }
        return bodies;
    }
    size_t CountOf(uint32_t id) const
    {
        size_t count = 0;
        for (const auto& message : sender.sent)
            count += message.id == id;
        return count;
    }

    Context context;
    CRecordingSender sender;
    std::unique_ptr<CRovaServer> server;
    CRovaServerManager* manager = nullptr;
};

} // namespace GameElementTest
