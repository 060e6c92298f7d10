// Peds and players: their sync records in both game shapes, the relayed blocks, headings, the
// seat bookkeeping with vehicles, vehicle presence, and the messages their changes send.

#include "GameElementTestSupport.h"

#include "Engine/LambdaFunction.h"
#include "Scripting/EventHandlers.h"

#include <cmath>
#include <optional>
#include <string>

using namespace GameElementTest;

namespace {

// A ped sync record as a client writes it, field by field, so that tests can also write records
// whose block lengths and bytes disagree.
struct tPedFields {
    int32_t reference = 7;
    CVector3D position{1, 2, 3};
    CVector3D vector{4, 5, 6};
    CVector3D velocity{7, 8, 9};
    float currentHeading = 0.0f;
    float heading = 0.0f;
    float health = 75.0f;
    uint8_t state = 0;
    // -1 names no vehicle.
    int32_t vehicleId = -1;
    uint8_t seat = 0;
    uint16_t weapon = 31;
    // Game 5: the entity block.
    uint16_t entityBlockLength = 0;
    Bytes entityBlock;
    // Other games.
    uint16_t ammunition = 120;
    uint16_t clipAmmunition = 30;
    uint8_t weaponState = 2;
    float armour = 50.0f;
    uint8_t pedByte = 9;
    // Any non-zero value makes Encode write the ped block.
    uint8_t blockFlag = 0;
    uint16_t pedBlockLength = 0;
    Bytes pedBlock;
    // A player's state, outside game 5.
    std::optional<CServerPlayer::tPlayerState> playerState;
};

// Writes the shared fields, then the game 5 entity block or the other games' weapon fields and
// optional ped block. A player's state comes last, outside game 5. The && chain stops writing at
// the first failed write.
Bytes Encode(const tPedFields& f, int game)
{
    return Written([&](CBinaryWriter& w) {
        bool ok = w.WriteInt32(f.reference) && w.WriteVector3D(f.position) && w.WriteVector3D(f.vector) &&
                  w.WriteVector3D(f.velocity) && w.WriteSingle(f.currentHeading) && w.WriteSingle(f.heading) &&
                  w.WriteSingle(f.health) && w.WriteUInt8(f.state) && w.WriteInt32(f.vehicleId) &&
                  w.WriteUInt8(f.seat) && w.WriteUInt16(f.weapon);
        if (game == 5) {
            ok = ok && w.WriteUInt16(f.entityBlockLength) && w.Write(f.entityBlock.data(), f.entityBlock.size());
        } else {
            ok = ok && w.WriteUInt16(f.ammunition) && w.WriteUInt16(f.clipAmmunition) && w.WriteUInt8(f.weaponState) &&
                 w.WriteSingle(f.armour) && w.WriteUInt8(f.pedByte) && w.WriteUInt8(f.blockFlag);
            if (f.blockFlag)
                ok = ok && w.WriteUInt16(f.pedBlockLength) && w.Write(f.pedBlock.data(), f.pedBlock.size());
            if (f.playerState) {
                const CServerPlayer::tPlayerState& s = *f.playerState;
                ok = ok && w.WriteUInt16(s.word) && w.Write(s.bytes.data(), s.bytes.size()) && w.WriteUInt32(s.value) &&
                     w.WriteUInt8(s.switched ? 1 : 0) && w.WriteUInt16(s.count);
            }
        }
        return ok;
    });
}

// Each byte is one more than the one before and wraps past 255. For example, Filled(3, 0xA0) gives
// A0 A1 A2, and Filled(1024, 0) repeats 0 to 255 four times.
Bytes Filled(size_t count, uint8_t first)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = uint8_t(first + i);
    return bytes;
}

// Reads the whole record from memory and returns whatever ReadSyncPacket reports.
bool Read(CNetObject* element, const Bytes& record)
{
    CMemoryStream stream(record.data(), record.size());
    CBinaryReader reader(&stream);
    return element->ReadSyncPacket(reader);
}

Bytes SyncOf(CNetObject* element)
{
    return Written([&](CBinaryWriter& writer) { return element->WriteSyncPacket(writer); });
}

using PedSync = GameElementFixture;

TEST_F(PedSync, TheWrittenRecordHoldsTheFieldsInTheirOrderForBothGameShapes)
{
    // Game 5 takes the entity-block shape, and game 1 takes the shape every other game uses.
    for (int game : {1, 5}) {
        SetGame(game);
        tPedFields fields;
        fields.currentHeading = 0.5f;
        fields.heading = 0.25f;
        fields.state = 3;
        fields.vehicleId = 4000;
        fields.seat = 2;
        fields.entityBlockLength = 4;
        fields.entityBlock = Filled(4, 0xA0);
        fields.blockFlag = 1;
        fields.pedBlockLength = 3;
        fields.pedBlock = Filled(3, 0xB0);
        Strong<CServerPed> ped = Make<CServerPed>(ELEMENT_PED);
        ASSERT_TRUE(Read(ped, Encode(fields, game))) << game;
        // Reading a record and writing it back must give the same bytes, blocks included.
        EXPECT_EQ(SyncOf(ped), Encode(fields, game)) << game;
    }
}

TEST_F(PedSync, TheMatrixFollowsTheCurrentHeadingWhileScriptsReadTheHeading)
{
    Strong<CServerPed> ped = Make<CServerPed>(ELEMENT_PED);
    // The rotation set here is gone after the read, so the matrix is rebuilt from the synced
    // current heading and position alone.
    ped->SetRotation({0.4f, 0.3f, 0.2f});
    tPedFields fields;
    fields.currentHeading = 0.0f;
    fields.heading = 1.0f;
    fields.position = {10, 20, 30};
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    CMatrix4x4 expected = CMatrix4x4::Identity();
    expected.SetTranslation({10, 20, 30});
    EXPECT_EQ(ped->GetMatrix(), expected);
    // The heading field reaches GetHeading but does not turn the matrix.
    EXPECT_FLOAT_EQ(ped->GetHeading(), 1.0f);
    EXPECT_FLOAT_EQ(ped->GetCurrentHeading(), 0.0f);

    fields.currentHeading = 1.5f;
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    // The angle is recovered from matrix elements 0 and 1 with atan2. Only translation is checked
    // for the rest of the matrix.
    EXPECT_NEAR(std::atan2(ped->GetMatrix()[1], ped->GetMatrix()[0]), 1.5f, 1e-6f);
    EXPECT_EQ(ped->GetMatrix().GetTranslation(), (CVector3D{10, 20, 30}));
}

TEST_F(PedSync, SetHeadingTurnsTheMatrixAndSetsBothHeadings)
{
    Strong<CServerPed> ped = Make<CServerPed>(ELEMENT_PED);
    ped->SetPosition({1, 2, 3});
    // Unlike a sync read, SetHeading sets both headings and turns the matrix. The translation set
    // just before is kept.
    ped->SetHeading(0.8f);
    EXPECT_FLOAT_EQ(ped->GetHeading(), 0.8f);
    EXPECT_FLOAT_EQ(ped->GetCurrentHeading(), 0.8f);
    EXPECT_NEAR(std::atan2(ped->GetMatrix()[1], ped->GetMatrix()[0]), 0.8f, 1e-6f);
    EXPECT_EQ(ped->GetMatrix().GetTranslation(), (CVector3D{1, 2, 3}));
}

TEST_F(PedSync, RelayedBlocksKeepTheirBytesAndNeverReadBeyondTheirRoom)
{
    struct Case {
        const char* name;
        int game;
        // A record read first, to give the ped a block.
        std::optional<tPedFields> before;
        tPedFields record;
        uint16_t storedLength;
        // The block the ped writes afterwards, as (length, bytes); flag 0 when length is 0.
        uint16_t writtenLength;
        Bytes writtenBytes;
    };
    tPedFields withEntityBlock;
    withEntityBlock.entityBlockLength = 3;
    withEntityBlock.entityBlock = Filled(3, 1);
    tPedFields overLongEntityBlock;
    // The length is 2000 with no bytes after it, since a length above 1024 carries no block bytes
    // in the record.
    overLongEntityBlock.entityBlockLength = 2000;
    tPedFields fullEntityBlock;
    fullEntityBlock.entityBlockLength = 1024;
    fullEntityBlock.entityBlock = Filled(1024, 0);
    tPedFields withPedBlock;
    withPedBlock.blockFlag = 1;
    withPedBlock.pedBlockLength = 5;
    withPedBlock.pedBlock = Filled(5, 0x40);
    tPedFields noFlag;
    tPedFields emptyPedBlock;
    emptyPedBlock.blockFlag = 1;
    tPedFields overLongPedBlock;
    overLongPedBlock.blockFlag = 1;
    // 1025 is the smallest length over the limit, while 1024 is still relayed in full.
    overLongPedBlock.pedBlockLength = 1025;
    tPedFields anyFlagByte = withPedBlock;
    // The flag byte is 0x80 rather than 1. The test expects it to be written back as 1.
    anyFlagByte.blockFlag = 0x80;

    const Case cases[] = {
        {"entity block relayed", 5, std::nullopt, withEntityBlock, 3, 3, Filled(3, 1)},
        {"entity block of 1024 bytes relayed", 5, std::nullopt, fullEntityBlock, 1024, 1024, Filled(1024, 0)},
        {"entity block above 1024 kept as a length only", 5, withEntityBlock, overLongEntityBlock, 2000, 0, {}},
        {"ped block relayed", 1, std::nullopt, withPedBlock, 5, 5, Filled(5, 0x40)},
        {"no flag keeps the block", 1, withPedBlock, noFlag, 5, 5, Filled(5, 0x40)},
        {"flag with length 0 empties the block", 1, withPedBlock, emptyPedBlock, 0, 0, {}},
        {"ped block above 1024 kept as a length only", 1, withPedBlock, overLongPedBlock, 1025, 0, {}},
        {"any non-zero flag byte", 1, std::nullopt, anyFlagByte, 5, 5, Filled(5, 0x40)},
        {"no block at all", 2, std::nullopt, noFlag, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SetGame(c.game);
        Strong<CServerPed> ped = Make<CServerPed>(ELEMENT_PED);
        if (c.before) {
            ASSERT_TRUE(Read(ped, Encode(*c.before, c.game))) << c.name;
        }
        ASSERT_TRUE(Read(ped, Encode(c.record, c.game))) << c.name;
        // The stored length keeps the length as read, even 2000 or 1025 whose bytes were not kept.
        const tRelayBlock& stored = c.game == 5 ? ped->GetEntityBlock() : ped->GetPedBlock();
        EXPECT_EQ(stored.length, c.storedLength) << c.name;
        tPedFields expected = c.record;
        if (c.game == 5) {
            expected.entityBlockLength = c.writtenLength;
            expected.entityBlock = c.writtenBytes;
        } else {
            // The ped writes its flag as 1 only when it has a block with bytes to send. Otherwise
            // it writes 0 and no length.
            expected.blockFlag = c.writtenLength ? 1 : 0;
            expected.pedBlockLength = c.writtenLength;
            expected.pedBlock = c.writtenBytes;
        }
        EXPECT_EQ(SyncOf(ped), Encode(expected, c.game)) << c.name;
    }
}

TEST_F(PedSync, ARecordWhoseBlockLengthDisagreesWithItsBytesIsRefusedWhole)
{
    struct Case {
        const char* name;
        int game;
        uint16_t length;
        size_t bytes;
    };
    // Extra bytes after a block count as a mismatch too, so a record must be used exactly to be
    // accepted.
    const Case cases[] = {
        {"entity block shorter than its length", 5, 10, 9},
        {"entity block longer than its length", 5, 10, 11},
        {"bytes behind an over-long entity block", 5, 2000, 4},
        {"ped block shorter than its length", 1, 10, 9},
        {"ped block longer than its length", 1, 10, 11},
    };
    for (const Case& c : cases) {
        SetGame(c.game);
        tPedFields fields;
        // Health 1, against the default 100, would show if part of a refused record had been
        // applied.
        fields.health = 1.0f;
        fields.entityBlockLength = c.length;
        fields.entityBlock = Filled(c.bytes, 0);
        // Both block fields are filled, but Encode writes only the one that belongs to the game's
        // shape.
        fields.blockFlag = 1;
        fields.pedBlockLength = c.length;
        fields.pedBlock = Filled(c.bytes, 0);
        Strong<CServerPed> ped = Make<CServerPed>(ELEMENT_PED);
        EXPECT_FALSE(Read(ped, Encode(fields, c.game))) << c.name;
        EXPECT_EQ(ped->GetHealth(), 100.0f) << c.name;
        EXPECT_EQ(ped->GetEntityBlock().length, 0) << c.name;
        EXPECT_EQ(ped->GetPedBlock().length, 0) << c.name;
    }
}

TEST_F(PedSync, APlayerRelaysItsStateOutsideTheEntityBlockGame)
{
    SetGame(2);
    CServerPlayer::tPlayerState state;
    state.word = 0x1234;
    state.bytes[0] = 1;
    // Index 47 sets the last byte of the state's byte array.
    state.bytes[47] = 0xFF;
    state.value = 0xDEADBEEF;
    state.switched = false;
    state.count = 9;
    tPedFields fields;
    fields.playerState = state;
    Strong<CServerPlayer> player = Make<CServerPlayer>(ELEMENT_PLAYER);
    ASSERT_TRUE(Read(player, Encode(fields, 2)));
    EXPECT_EQ(player->GetPlayerState(), state);
    EXPECT_EQ(SyncOf(player), Encode(fields, 2));

    // A switch byte other than 0 and 1 reads as set.
    Bytes record = Encode(fields, 2);
    // The switch byte is third from the end because only the two-byte count follows it.
    record[record.size() - 3] = 0x7F;
    ASSERT_TRUE(Read(player, record));
    EXPECT_TRUE(player->GetPlayerState().switched);

    // Without the state the record is short and changes nothing.
    tPedFields withoutState = fields;
    withoutState.playerState.reset();
    // A health of 3 would show if the short record had been applied in part.
    withoutState.health = 3.0f;
    EXPECT_FALSE(Read(player, Encode(withoutState, 2)));
    EXPECT_EQ(player->GetHealth(), fields.health);
}

TEST_F(PedSync, ANewPlayerWritesItsDefaultState)
{
    Strong<CServerPlayer> player = Make<CServerPlayer>(ELEMENT_PLAYER);
    const CServerPlayer::tPlayerState& state = player->GetPlayerState();
    EXPECT_EQ(state.word, 0);
    EXPECT_EQ(state.value, 0u);
    EXPECT_TRUE(state.switched);
    // A new player's state is not all zero: switched is set and the count is 4.
    EXPECT_EQ(state.count, 4);
    EXPECT_EQ(player->GetHealth(), 100.0f);
    EXPECT_EQ(player->GetArmour(), 0.0f);
    EXPECT_EQ(player->GetVehicleId(), -1);
    EXPECT_EQ(player->GetPedType(), 0);
}

using PedVehicles = GameElementFixture;

TEST_F(PedVehicles, ASyncedSeatBecomesTheVehiclesReferenceOnlyForAVehicleAndASeatUpTo8)
{
    CTestVehicle* vehicle = RegisteredVehicle();
    CServerObject* object = Registered<CServerObject>(ELEMENT_OBJECT);
    struct Case {
        const char* name;
        int32_t vehicleId;
        uint8_t seat;
        bool referenced;
    };
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    const Case cases[] = {
        {"seat 3 of a vehicle", vehicle->GetId(), 3, true},
        {"seat 0 of a vehicle", vehicle->GetId(), 0, true},
        {"seat 8 of a vehicle", vehicle->GetId(), 8, true},
        {"seat 9 names no seat", vehicle->GetId(), 9, false},
        {"seat 255 names no seat", vehicle->GetId(), 255, false},
        {"an object is no vehicle", object->GetId(), 3, false},
        {"the ped itself is no vehicle", ped->GetId(), 3, false},
        {"an id nobody has", 30000, 3, false},
        {"no vehicle", -1, 3, false},
    };
    for (const Case& c : cases) {
        // Seats are cleared before each case, so a reference left by the previous case cannot
        // count.
        for (auto& seat : vehicle->seats)
            seat = nullptr;
        tPedFields fields;
        fields.vehicleId = c.vehicleId;
        fields.seat = c.seat;
        // State 3 is the in-vehicle state, which the seat reference also needs.
        fields.state = 3;
        ASSERT_TRUE(Read(ped, Encode(fields, 1))) << c.name;
        bool referenced = false;
        for (const auto& seat : vehicle->seats)
            referenced = referenced || seat.Get() == ped;
        EXPECT_EQ(referenced, c.referenced) << c.name;
        if (c.referenced) {
            EXPECT_EQ(vehicle->GetOccupantReference(c.seat), ped) << c.name;
        }
    }
}

TEST_F(PedVehicles, AReferenceAlreadyHeldIsNotWrittenAgainAndTheOldSeatKeepsItsReference)
{
    CTestVehicle* vehicle = RegisteredVehicle();
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    tPedFields fields;
    fields.vehicleId = vehicle->GetId();
    fields.seat = 1;
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    // Reading the same vehicle and seat twice writes the reference only once.
    EXPECT_EQ(vehicle->referenceWrites, 1);
    fields.seat = 2;
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    EXPECT_EQ(vehicle->GetOccupantReference(1), ped);
    // Moving to seat 2 does not clear seat 1.
    EXPECT_EQ(vehicle->GetOccupantReference(2), ped);
}

TEST_F(PedVehicles, VehicleAndSeatAreSeenOnlyInsideAVehicle)
{
    CTestVehicle* vehicle = RegisteredVehicle();
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    struct Case {
        uint8_t state;
        int32_t vehicleId;
        bool inVehicle;
        int32_t seat;
        bool entering;
        bool exiting;
    };
    // States 1 and 2 are entering, 3 is inside and 4 is exiting, while 0 and 9 mean none of these.
    // With state 3 and an unknown id, there is no vehicle but the seat still reads 4.
    const Case cases[] = {
        {0, vehicle->GetId(), false, -1, false, false}, {1, vehicle->GetId(), false, -1, true, false},
        {2, vehicle->GetId(), false, -1, true, false},  {3, vehicle->GetId(), true, 4, false, false},
        {4, vehicle->GetId(), false, -1, false, true},  {3, -1, false, -1, false, false},
        {3, 31000, false, 4, false, false},             {9, vehicle->GetId(), false, -1, false, false},
    };
    for (const Case& c : cases) {
        tPedFields fields;
        fields.state = c.state;
        fields.vehicleId = c.vehicleId;
        fields.seat = 4;
        ASSERT_TRUE(Read(ped, Encode(fields, 1)));
        EXPECT_EQ(ped->GetVehicle(), c.inVehicle ? vehicle : nullptr) << int(c.state) << " " << c.vehicleId;
        EXPECT_EQ(ped->GetSeatInVehicle(), c.seat) << int(c.state) << " " << c.vehicleId;
        EXPECT_EQ(ped->IsEnteringVehicle(), c.entering) << int(c.state);
        EXPECT_EQ(ped->IsExitingVehicle(), c.exiting) << int(c.state);
        // The raw state byte is kept whatever it is, even 9.
        EXPECT_EQ(ped->GetVehicleEnteringState(), c.state);
    }
}

TEST_F(PedVehicles, APedInAVehicleExistsExactlyWhereTheVehicleIsCreated)
{
    CNetMachine* client = AddClient(0);
    CTestVehicle* vehicle = RegisteredVehicle();
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    tPedFields fields;
    fields.vehicleId = vehicle->GetId();
    // State 1 is entering, so the ped is tied to the vehicle without being inside it.
    fields.state = 1;
    ASSERT_TRUE(Read(ped, Encode(fields, 1)));
    // The vehicle is not yet created for client 0, so the ped cannot exist there either.
    EXPECT_FALSE(ped->CanExistForMachine(client));
    vehicle->SetCreatedFor(0, true);
    EXPECT_TRUE(ped->CanExistForMachine(client));
    // Whatever the ped's own existence says.
    ped->SetExistsFor(0, false);
    EXPECT_TRUE(ped->CanExistForMachine(client));
}

// Guards the ped that waited for itself: a vehicle id naming the ped made it exist only where it
// already existed, so it was never created anywhere.
TEST_F(PedVehicles, AVehicleIdNamingThePedItselfOrANonVehicleLeavesTheElementRule)
{
    CNetMachine* client = AddClient(0);
    CServerPlayer* viewer = Registered<CServerPlayer>(ELEMENT_PLAYER);
    client->SetPlayer(viewer);
    CServerObject* object = Registered<CServerObject>(ELEMENT_OBJECT, {500, 500, 0});
    CServerPed* self = Registered<CServerPed>(ELEMENT_PED, {1, 0, 0});
    CServerPed* other = Registered<CServerPed>(ELEMENT_PED, {2, 0, 0});
    for (auto [ped, vehicleId] : {std::pair{self, self->GetId()}, std::pair{other, object->GetId()}}) {
        tPedFields fields;
        fields.vehicleId = vehicleId;
        fields.state = 3;
        fields.position = ped == self ? CVector3D{1, 0, 0} : CVector3D{2, 0, 0};
        ASSERT_TRUE(Read(ped, Encode(fields, 1)));
        EXPECT_TRUE(ped->CanExistForMachine(client));
    }
    // Both peds are near the origin, and both are then created for client 0.
    manager->CreateObjectsAsNeeded(client, ELEMENT_ELEMENT);
    EXPECT_TRUE(self->IsCreatedFor(0));
    EXPECT_TRUE(other->IsCreatedFor(0));
}

TEST_F(PedVehicles, ADriverHandsItsVehicleToItsOwnSyncerUnlessTheVehiclesSyncerIsForced)
{
    CNetMachine* ann = AddClient(0, "Ann");
    CNetMachine* bob = AddClient(1, "Bob");
    struct Case {
        const char* name;
        uint8_t seat;
        uint8_t state;
        bool forced;
        CNetMachine* expected;
    };
    // Only a driver who is inside, in seat 0 with state 3, takes the vehicle, and only when its
    // syncer is not forced. Otherwise it stays with Bob.
    const Case cases[] = {
        {"driver", 0, 3, false, ann},
        {"driver of a forced vehicle", 0, 3, true, bob},
        {"passenger", 1, 3, false, bob},
        {"entering the driver's seat", 0, 1, false, bob},
    };
    for (const Case& c : cases) {
        CTestVehicle* vehicle = RegisteredVehicle();
        vehicle->SetSyncer(bob, c.forced);
        CServerPlayer* player = Registered<CServerPlayer>(ELEMENT_PLAYER);
        player->SetSyncer(ann, true);
        tPedFields fields;
        fields.vehicleId = vehicle->GetId();
        fields.seat = c.seat;
        fields.state = c.state;
        // A player's record outside game 5 must carry a player state, or the read fails as too
        // short.
        fields.playerState = CServerPlayer::tPlayerState{};
        ASSERT_TRUE(Read(player, Encode(fields, 1))) << c.name;
        EXPECT_EQ(vehicle->GetSyncer(), c.expected) << c.name;
        // Both elements are destroyed so the next case starts with a fresh vehicle and player.
        manager->DestroyObject(player, false, true);
        manager->DestroyObject(vehicle, false, true);
    }
}

// A player may not claim to drive another client's player (or any element that is no vehicle)
// and so take over its syncer.
TEST_F(PedVehicles, ADriverClaimOnAnElementThatIsNoVehicleChangesNoSyncer)
{
    CNetMachine* ann = AddClient(0, "Ann");
    CNetMachine* bob = AddClient(1, "Bob");
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    ped->SetSyncer(bob, false);
    CServerPlayer* player = Registered<CServerPlayer>(ELEMENT_PLAYER);
    player->SetSyncer(ann, true);
    tPedFields fields;
    // The claimed vehicle is a ped that Bob syncs, and the player claims to be inside it.
    fields.vehicleId = ped->GetId();
    fields.state = 3;
    fields.playerState = CServerPlayer::tPlayerState{};
    ASSERT_TRUE(Read(player, Encode(fields, 1)));
    EXPECT_EQ(ped->GetSyncer(), bob);
}

using PedMessages = GameElementFixture;

// The body of a vehicle state message: the ped id, the vehicle id, the seat and the state.
struct tVehicleStateMessage {
    int32_t ped;
    int32_t vehicle;
    uint8_t seat;
    uint8_t state;
};

// Parses each body as one vehicle state message and expects no bytes left over.
std::vector<tVehicleStateMessage> VehicleStates(const std::vector<Bytes>& bodies)
{
    std::vector<tVehicleStateMessage> messages;
    for (const Bytes& body : bodies) {
        BodyReader reader(body);
        tVehicleStateMessage message{};
        message.ped = reader.Read<int32_t>();
        message.vehicle = reader.Read<int32_t>();
        message.seat = reader.Read<uint8_t>();
        message.state = reader.Read<uint8_t>();
        EXPECT_TRUE(reader.AtEnd());
        messages.push_back(message);
    }
    return messages;
}

TEST_F(PedMessages, WarpingInAndOutTellsTheClientsThatHaveThePedAndOutKeepsTheSeat)
{
    AddClient(0);
    CTestVehicle* vehicle = RegisteredVehicle();
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    // Only clients the ped is created for are sent its vehicle state, which is why client 0 is
    // marked here.
    ped->SetCreatedFor(0, true);
    ped->WarpIntoVehicle(vehicle, 2);
    EXPECT_EQ(ped->GetVehicle(), vehicle);
    EXPECT_EQ(ped->GetSeatInVehicle(), 2);
    ped->WarpIntoVehicle(nullptr, 0);
    EXPECT_EQ(ped->GetVehicleId(), -1);
    // Warping out resets the vehicle id and the state but keeps the seat as 2. The message sent
    // for the warp out still carries seat 0.
    EXPECT_EQ(ped->GetSeat(), 2);
    EXPECT_EQ(ped->GetVehicleEnteringState(), 0);
    ped->SetVehicleEnteringState(vehicle, 5, 1);
    const auto messages = VehicleStates(BodiesTo(PeerOf(0), MESSAGE_PED_VEHICLE_STATE));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].ped, ped->GetId());
    EXPECT_EQ(messages[0].vehicle, vehicle->GetId());
    EXPECT_EQ(messages[0].seat, 2);
    // Warping in is sent as state 3, the in-vehicle state.
    EXPECT_EQ(messages[0].state, 3);
    EXPECT_EQ(messages[1].vehicle, -1);
    EXPECT_EQ(messages[1].seat, 0);
    EXPECT_EQ(messages[1].state, 0);
    EXPECT_EQ(messages[2].seat, 5);
    EXPECT_EQ(messages[2].state, 1);
}

TEST_F(PedMessages, TheSyncerGetsTheVehicleBeforeTheMessageThatNamesIt)
{
    CNetMachine* client = AddClient(0);
    CServerPlayer* viewer = Registered<CServerPlayer>(ELEMENT_PLAYER);
    client->SetPlayer(viewer);
    CTestVehicle* vehicle = RegisteredVehicle({5, 0, 0});
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    ped->SetSyncer(client, false);
    ped->SetCreatedFor(0, true);
    sender.sent.clear();
    ped->WarpIntoVehicle(vehicle, 0);
    // The syncer is sent the vehicle's creation before the state message that names the vehicle,
    // so it knows the vehicle when that message arrives.
    const std::vector<uint32_t> ids = sender.IdsTo(PeerOf(0));
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(ids[0], MESSAGE_CREATE_ELEMENTS);
    EXPECT_EQ(ids[1], MESSAGE_PED_VEHICLE_STATE);
    EXPECT_TRUE(vehicle->IsCreatedFor(0));
}

TEST_F(PedMessages, GiveWeaponAlwaysTellsAndStoresOnlyWhenMadeCurrent)
{
    AddClient(0);
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    ped->SetCreatedFor(0, true);
    ped->GiveWeapon(5, 100, false);
    // When the weapon is not made current, GiveWeapon stores nothing but still sends the message.
    EXPECT_EQ(ped->GetWeapon(), 0);
    EXPECT_EQ(ped->GetAmmunition(), 0);
    ped->GiveWeapon(5, 70000, true);
    EXPECT_EQ(ped->GetWeapon(), 5);
    // The stored ammunition is 16 bits wide, so 70000 is kept as 70000 - 65536 = 4464. The message
    // still carries 70000 as a 32-bit value.
    EXPECT_EQ(ped->GetAmmunition(), uint16_t(70000));
    const auto bodies = BodiesTo(PeerOf(0), MESSAGE_GIVE_WEAPON);
    ASSERT_EQ(bodies.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        BodyReader reader(bodies[i]);
        EXPECT_EQ(reader.Read<int32_t>(), ped->GetId());
        EXPECT_EQ(reader.Read<int32_t>(), 5);
        EXPECT_EQ(reader.Read<int32_t>(), i == 0 ? 100 : 70000);
        // The last byte records whether the weapon was made current.
        EXPECT_EQ(reader.Read<uint8_t>(), i == 0 ? 0 : 1);
        EXPECT_TRUE(reader.AtEnd());
    }
}

TEST_F(PedMessages, UnregisteredPedsAndPlayersChangeTheirFieldsAndSendNothing)
{
    AddClient(0);
    CTestVehicle* vehicle = RegisteredVehicle();
    sender.sent.clear();
    Strong<CServerPlayer> player = Make<CServerPlayer>(ELEMENT_PLAYER);
    player->SetPosition({1, 2, 3});
    player->GiveWeapon(1, 2, true);
    player->WarpIntoVehicle(vehicle, 1);
    player->SetModelIndex(7);
    player->SetInterior(1);
    // An unregistered player changes its fields and sends nothing, even while a client is
    // connected.
    EXPECT_TRUE(sender.sent.empty());
    CVector3D position;
    player->GetPosition(position);
    EXPECT_EQ(position, (CVector3D{1, 2, 3}));
    EXPECT_EQ(player->GetWeapon(), 1);
    EXPECT_EQ(player->GetVehicleId(), vehicle->GetId());
}

TEST_F(PedMessages, AMovedPlayerTellsTheClientsThatHaveIt)
{
    AddClient(0);
    AddClient(1);
    CServerPlayer* player = Registered<CServerPlayer>(ELEMENT_PLAYER);
    // Only client 1 has the player, so only client 1 is told of the move.
    player->SetCreatedFor(1, true);
    player->SetPosition({4.5f, -6, 7});
    const auto bodies = BodiesTo(PeerOf(1), MESSAGE_PLAYER_POSITION);
    ASSERT_EQ(bodies.size(), 1u);
    BodyReader reader(bodies[0]);
    EXPECT_EQ(reader.Read<int32_t>(), player->GetId());
    CVector3D position;
    ASSERT_TRUE(reader.reader.ReadVector3D(position));
    EXPECT_EQ(position, (CVector3D{4.5f, -6, 7}));
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_TRUE(BodiesTo(PeerOf(0), MESSAGE_PLAYER_POSITION).empty());
}

TEST_F(PedMessages, SpawningRaisesOnPedSpawnWithThePed)
{
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    CBaseObject* seen = nullptr;
    auto handler = MakeStrong<CLambdaFunction>([&seen](const CArgumentArray& arguments, CReturnValue*) {
        // Argument 0 is the event object, so the ped arrives as argument 1.
        seen = arguments.GetAt(1)->ToObject();
        return true;
    });
    server->GetEventHandlers()->GetEventType("OnPedSpawn")->AddHandler(
        MakeStrong<EventHandlers::CScriptEventHandler>(handler.Get()), nullptr);
    ped->OnSpawned();
    EXPECT_EQ(seen, ped);
}

} // namespace
