// Adoption of client-made entities through the server's dispatch with a recording transport:
// the gate in front of the peer-to-peer system, the answer 112, what an adopted element is made
// of, and that a dropped adoption leaves nothing behind.

#include "GameElementTestSupport.h"

#include "Multiplayer/NetMessageTable.h"

#include <cstring>

using namespace GameElementTest;

namespace {

struct tAdoption {
    int32_t localId = 12;
    uint64_t tag = 0xA1B2C3D4E5F60718ull;
    int32_t syncer = -1;
    std::string name;
    CVector3D position{1, 2, 3};
    int32_t vehicleId = -1;
    uint8_t seat = 0;
    uint8_t state = 0;
};

// Message 116's body: local id, tag, a ped's create record (head without data, model 7,
// interior 0, kind 0, ped type 4) and its sync fields.
Bytes AdoptPedBody(const tAdoption& a)
{
    return Written([&](CBinaryWriter& w) {
        return w.WriteInt32(a.localId) && w.WriteUInt64(a.tag) && w.WriteInt32(a.syncer) && w.WriteInt32(-1) &&
               w.WriteInt32(0) && w.WriteString(a.name) && w.WriteUInt16(0) && w.WriteInt32(7) && w.WriteUInt8(0) &&
               w.WriteUInt8(0) && w.WriteInt32(4) && w.WriteInt32(-1) && w.WriteVector3D(a.position) &&
               w.WriteVector3D({}) && w.WriteVector3D({}) && w.WriteSingle(0) && w.WriteSingle(0) &&
               w.WriteSingle(100) && w.WriteUInt8(a.state) && w.WriteInt32(a.vehicleId) && w.WriteUInt8(a.seat) &&
               w.WriteUInt16(0) && w.WriteUInt16(0) && w.WriteUInt16(0) && w.WriteUInt8(0) && w.WriteSingle(0) &&
               w.WriteUInt8(0) && w.WriteUInt8(0);
    });
}

struct tResult {
    int32_t type = 0;
    int32_t localId = 0;
    uint64_t tag = 0;
    int32_t id = 0;
};

tResult ParseResult(const Bytes& body)
{
    tResult result;
    BodyReader reader(body);
    result.type = reader.Read<int32_t>();
    result.localId = reader.Read<int32_t>();
    const uint32_t low = reader.Read<uint32_t>();
    result.tag = uint64_t(reader.Read<uint32_t>()) << 32 | low;
    result.id = reader.Read<int32_t>();
    EXPECT_TRUE(reader.AtEnd());
    return result;
}

struct Peer2PeerSystem : GameElementFixture {
    Peer2PeerSystem()
    {
        server->GetSettings().m_syncLocalEntities = true;
        client = static_cast<CRovaClient*>(AddClient(2, "Ann"));
        client->SetAnticheatVerified(true);
    }

    void Send(uint32_t id, const Bytes& body)
    {
        CMemoryStream stream(body.data(), body.size());
        CBinaryReader reader(&stream);
        server->ProcessPacket(PeerOf(2), id, reader);
    }

    std::vector<tResult> Results() const
    {
        std::vector<tResult> results;
        for (const Bytes& body : BodiesTo(PeerOf(2), MESSAGE_ADOPTION_RESULT))
            results.push_back(ParseResult(body));
        return results;
    }

    CRovaClient* client = nullptr;
};

TEST_F(Peer2PeerSystem, OnlyAVerifiedClientWithTheSettingOnIsAnswered)
{
    client->SetAnticheatVerified(false);
    Send(MESSAGE_ADOPT_PED, AdoptPedBody({}));
    client->SetAnticheatVerified(true);
    server->GetSettings().m_syncLocalEntities = false;
    Send(MESSAGE_ADOPT_PED, AdoptPedBody({}));
    EXPECT_TRUE(Results().empty());
    EXPECT_EQ(manager->GetElementCount(), 0u);

    server->GetSettings().m_syncLocalEntities = true;
    Send(MESSAGE_ADOPT_PED, AdoptPedBody({}));
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(manager->GetElementCount(), 1u);
}

TEST_F(Peer2PeerSystem, AnAdoptedPedIsTransientStaysOnItsSyncerAndIsCreatedOnTheSender)
{
    tAdoption adoption;
    // The record names another slot as syncer: the sender syncs what it made all the same.
    adoption.syncer = 7;
    AddClient(7, "Bob");
    Send(MESSAGE_ADOPT_PED, AdoptPedBody(adoption));
    const std::vector<tResult> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].type, ELEMENT_PED);
    EXPECT_EQ(results[0].localId, adoption.localId);
    EXPECT_EQ(results[0].tag, adoption.tag);
    auto* ped = dynamic_cast<CServerPed*>(manager->GetElement(results[0].id));
    ASSERT_NE(ped, nullptr);
    EXPECT_EQ(ped->GetLocalId(), adoption.localId);
    EXPECT_EQ(ped->GetSyncer(), client);
    EXPECT_FALSE(ped->HasNetFlag(NETOBJECT_FORCED_SYNCER));
    // Setting the syncer must not have cleared the flag that keeps the ped on it.
    EXPECT_TRUE(ped->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
    EXPECT_TRUE(ped->HasNetFlag(NETOBJECT_TRANSIENT));
    EXPECT_TRUE(ped->IsCreatedFor(2));
    EXPECT_FALSE(ped->IsCreatedFor(7));
    EXPECT_EQ(ped->GetOwnerIndex(), 2);
    EXPECT_EQ(ped->GetResource(), nullptr);
}

TEST_F(Peer2PeerSystem, APedWhoseRegistrationFailsTakesNoSeatAndNoNameButIsAnswered)
{
    CTestVehicle* vehicle = RegisteredVehicle();
    tAdoption adoption;
    adoption.name = "ghost";
    adoption.vehicleId = vehicle->GetId();
    adoption.seat = 1;
    adoption.state = VEHICLE_ENTERING_STATE_IN_VEHICLE;
    std::vector<Strong<CServerDummy>> filler;
    while (manager->GetElementCount() < CNetObjectMgr::MaxElements)
        filler.push_back(Strong<CServerDummy>(Registered<CServerDummy>(ELEMENT_DUMMY)));

    // A seat reference to a ped that is then dropped would leave the vehicle naming an element
    // that was never registered.
    Send(MESSAGE_ADOPT_PED, AdoptPedBody(adoption));
    ASSERT_EQ(Results().size(), 1u);
    EXPECT_EQ(Results()[0].id, INVALID_NETWORK_ID);
    EXPECT_EQ(vehicle->GetOccupantReference(1), nullptr);
    EXPECT_EQ(vehicle->referenceWrites, 0);
    EXPECT_EQ(manager->GetElementFromName("ghost"), nullptr);

    manager->DestroyObject(filler.back(), true, true);
    Send(MESSAGE_ADOPT_PED, AdoptPedBody(adoption));
    ASSERT_EQ(Results().size(), 2u);
    CNetObject* ped = manager->GetElement(Results()[1].id);
    ASSERT_NE(ped, nullptr);
    EXPECT_EQ(vehicle->GetOccupantReference(1), ped);
    EXPECT_EQ(manager->GetElementFromName("ghost"), ped);
}

TEST_F(Peer2PeerSystem, BlockingCountsRegisteredEntitiesStrictlyCloserThanTenUnits)
{
    Registered<CServerObject>(ELEMENT_OBJECT, {100, 0, 0});
    Registered<CServerDummy>(ELEMENT_DUMMY, {200, 0, 0});
    struct Case {
        CVector3D position;
        bool blocked;
    } const cases[] = {
        {{100, 0, 0}, true}, {{109.9f, 0, 0}, true}, {{110, 0, 0}, false}, {{100, -10, 0}, false},
        // A dummy is no entity.
        {{200, 0, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(manager->IsAnythingBlocking(c.position), c.blocked) << c.position.x << " " << c.position.y;
}

} // namespace
