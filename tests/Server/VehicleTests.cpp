// Vehicles and trains: the damage block's packing, create and sync records in every game shape,
// colours, the change messages, occupants, sync only while occupied, and what a vehicle's removal
// does to the peds inside it.

#include "GameElementTestSupport.h"

#include "Elements/Train.h"
#include "Elements/Vehicle.h"
#include "Scripting/Resource.h"


#include <string>

using namespace GameElementTest;

namespace {

// Turns each int into one byte by truncating it to uint8, so a value above 255 would wrap without
// warning; the tables below keep to 0 through 255.
Bytes Hex(std::initializer_list<int> values)
{
    Bytes bytes;
    for (int value : values)
        bytes.push_back(uint8_t(value));
    return bytes;
}

// Takes the first argument by value and appends the second to it, so neither caller's vector is
// changed.
Bytes Concat(Bytes first, const Bytes& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Sets every item of a kind (doors, lights, panels, further states) to one shared value, with the
// mode and flags as given. The pair keeps its default, so cases that need a pair set it
// afterwards.
tVehicleDamage Damage(uint8_t mode, uint8_t doors, uint8_t lights, uint8_t panels, uint8_t further, uint8_t flags = 0)
{
    tVehicleDamage damage;
    damage.items[tVehicleDamage::Mode] = mode;
    for (size_t i = 0; i < tVehicleDamage::DoorCount; ++i)
        damage.items[tVehicleDamage::FirstDoor + i] = doors;
    for (size_t i = 0; i < tVehicleDamage::LightCount; ++i)
        damage.items[tVehicleDamage::FirstLight + i] = lights;
    for (size_t i = 0; i < tVehicleDamage::PanelCount; ++i)
        damage.items[tVehicleDamage::FirstPanel + i] = panels;
    for (size_t i = 0; i < tVehicleDamage::FurtherCount; ++i)
        damage.items[tVehicleDamage::FirstFurther + i] = further;
    damage.items[tVehicleDamage::Flags] = flags;
    return damage;
}

TEST(VehicleDamage, EachModePacksItsItemsIntoTheirBits)
{
    struct Case {
        const char* what;
        tVehicleDamage damage;
        Bytes packed;
    };
    // Mode 2 packs only items 18 and 19 into the mode byte. Item 20's 3 must not show up in the
    // result, and the doors, lights and panels of 3, 1 and 3 are dropped as well.
    tVehicleDamage partial = Damage(2, 3, 1, 3, 0);
    partial.items[18] = 1;
    partial.items[19] = 2;
    partial.items[20] = 3;
    tVehicleDamage oneDoor = Damage(1, 0, 0, 0, 0);
    oneDoor.items[tVehicleDamage::FirstDoor + 5] = 2;
    oneDoor.items[tVehicleDamage::FirstPanel + 6] = 1;
    oneDoor.items[tVehicleDamage::FirstLight + 3] = 1;
    oneDoor.items[tVehicleDamage::FirstFurther + 3] = 3;
    // Flags 0x81 has bit 0 set, so the two pair integers follow the flags byte as little-endian
    // 32-bit values: -2 becomes FE FF FF FF and 0x01020304 becomes 04 03 02 01.
    tVehicleDamage paired = Damage(0, 3, 1, 3, 2, 0x81);
    paired.pair = {-2, 0x01020304};
    // Mode 1 writes a little-endian 32-bit word, then a byte of four two-bit further states, then
    // the flags byte. Doors and panels of 3 and lights of 1 set every bit from 2 to 31, so with
    // mode 1 in bits 0-1 the word is FD FF FF FF. Further states of 2 give 0xAA. Mode 2 gives
    // 0x26: mode 2 in bits 0-1, item 18's 1 in bits 2-3 and item 19's 2 in bits 4-5. The last case
    // masks 5, 7, 3, 7, 6 to 1, 3, 1, 3, 2, which gives the first case's bytes.
    const Case cases[] = {
        {"mode 1, everything set", Damage(1, 3, 1, 3, 2), Hex({0xFD, 0xFF, 0xFF, 0xFF, 0xAA, 0x00})},
        {"mode 1, one item of each kind", oneDoor,
         // door 6 at bits 12-13, light 4 at bit 17, panel 7 at bits 30-31, further 4 at bits 6-7
         Hex({0x01, 0x20, 0x02, 0x40, 0xC0, 0x00})},
        {"mode 2 carries two further states", partial, Hex({0x26, 0x00})},
        {"mode 0 carries the mode alone", Damage(0, 3, 1, 3, 2), Hex({0x00, 0x00})},
        {"mode 3 carries the mode alone", Damage(3, 3, 1, 3, 2, 0x80), Hex({0x03, 0x80})},
        {"flag bit 0 brings the pair", paired, Hex({0x00, 0x81, 0xFE, 0xFF, 0xFF, 0xFF, 0x04, 0x03, 0x02, 0x01})},
        {"values wider than their items are cut", Damage(5, 7, 3, 7, 6), Hex({0xFD, 0xFF, 0xFF, 0xFF, 0xAA, 0x00})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Written([&](CBinaryWriter& writer) { return c.damage.Write(writer); }), c.packed) << c.what;
}

TEST(VehicleDamage, ReadingTakesOnlyTheItemsTheModeCarries)
{
    struct Case {
        const char* what;
        Bytes packed;
        tVehicleDamage expected;
    };
    // Every read starts from all items at 1. Any item the mode does not carry therefore stays 1
    // and must appear that way in the expected value.
    const tVehicleDamage before = Damage(1, 1, 1, 1, 1, 0);
    tVehicleDamage partial = before;
    partial.items[0] = 2;
    partial.items[18] = 1;
    partial.items[19] = 2;
    // The packed byte 0xFF yields mode 3 from bits 0-1 alone, and no other item changes.
    tVehicleDamage modeOnly = before;
    modeOnly.items[0] = 3;
    tVehicleDamage paired = before;
    paired.items[0] = 0;
    // The 0x01 in the second byte lands in item 22, the flags. The pair 7 and -7 then comes from
    // 07 00 00 00 and F9 FF FF FF.
    paired.items[22] = 0x01;
    paired.pair = {7, -7};
    const Case cases[] = {
        {"mode 1 sets every item", Hex({0xFD, 0xFF, 0xFF, 0xFF, 0xAA, 0x00}), Damage(1, 3, 1, 3, 2)},
        {"mode 2 sets the mode and two further states", Hex({0x26, 0x00}), partial},
        {"mode 3 sets the mode alone, upper bits ignored", Hex({0xFF, 0x00}), modeOnly},
        {"the pair follows flag bit 0", Hex({0x00, 0x01, 7, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF}), paired},
    };
    for (const Case& c : cases) {
        tVehicleDamage damage = before;
        EXPECT_TRUE(ReadAll(c.packed, [&](CBinaryReader& reader) { return damage.Read(reader); })) << c.what;
        EXPECT_EQ(damage, c.expected) << c.what;
    }
}

// Every prefix shorter than the whole 14 bytes, the empty one included, must fail and leave the
// damage at its default, so a failed Read leaves no partial items behind.
TEST(VehicleDamage, ADamageBlockCutShortChangesNothing)
{
    // A mode 1 word, the further byte, flags 0x01 and then the pair 1 and 2, so the cuts fall
    // inside every field.
    const Bytes whole = Hex({0xFD, 0xFF, 0xFF, 0xFF, 0xAA, 0x01, 1, 0, 0, 0, 2, 0, 0, 0});
    for (size_t length = 0; length < whole.size(); ++length) {
        tVehicleDamage damage;
        const Bytes cut(whole.begin(), whole.begin() + std::ptrdiff_t(length));
        // Reads straight from a stream rather than through ReadAll, so the result shows Read's own
        // check on running out of bytes.
        CMemoryStream stream(cut.data(), cut.size());
        CBinaryReader reader(&stream);
        EXPECT_FALSE(damage.Read(reader)) << length;
        EXPECT_EQ(damage, tVehicleDamage{}) << length;
    }
}

using VehicleRecords = GameElementFixture;

// The bytes of an entity's create record that come before the vehicle's own fields.
size_t EntityCreateSize(GameElementFixture& fixture, CServerEntity* vehicle)
{
    // The object copies only the vehicle's model index. The length it writes counts as the
    // vehicle's head only while both types write the same number of entity bytes.
    Strong<CServerEntity> entity = fixture.Make<CServerEntity>(ELEMENT_OBJECT);
    entity->SetModelIndexField(vehicle->GetModelIndex());
    return Written([&](CBinaryWriter& writer) { return entity->WriteCreatePacket(writer); }).size();
}

TEST_F(VehicleRecords, ANewVehicleHasItsDefaultsAndWritesThemAfterTheEntityFields)
{
    Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
    EXPECT_EQ(vehicle->GetHealth(), 1000.0f);
    EXPECT_EQ(vehicle->GetLockedStatus(), 1);
    EXPECT_FALSE(vehicle->IsLocked());
    EXPECT_FALSE(vehicle->GetEngine());
    EXPECT_FALSE(vehicle->IsRGBMode());
    EXPECT_FALSE(vehicle->HasOccupant());
    // The nine bytes after the entity fields are: a 32-bit word that is 0 by default, the lock
    // status 1, and four one-byte palette colours of 0.
    const Bytes record = Written([&](CBinaryWriter& writer) { return vehicle->WriteCreatePacket(writer); });
    const size_t head = EntityCreateSize(*this, vehicle);
    EXPECT_EQ(Bytes(record.begin() + std::ptrdiff_t(head), record.end()), Hex({0, 0, 0, 0, 1, 0, 0, 0, 0}));

    // Setting RGB mode, strong grip and the engine makes the word 7, and lock status 6 follows it.
    // The colours widen to four little-endian 32-bit values, so 0x11223344 is written 44 33 22 11.
    vehicle->SetRGBColours({0x11223344, 2, 3, 4});
    vehicle->SetStrongGrip(true);
    vehicle->SetEngine(true);
    vehicle->SetDoorsLocked(6);
    const Bytes rgb = Written([&](CBinaryWriter& writer) { return vehicle->WriteCreatePacket(writer); });
    EXPECT_EQ(Bytes(rgb.begin() + std::ptrdiff_t(head), rgb.end()),
              Hex({7, 0, 0, 0, 6, 0x44, 0x33, 0x22, 0x11, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}));
    // Lock status 6 counts as locked, while the default 1 does not.
    EXPECT_TRUE(vehicle->IsLocked());
}

// Writes an element's records, reads them into a fresh element of its type and writes again.
void ExpectRoundTrip(GameElementFixture& fixture, CNetObject* original, const std::string& what)
{
    // Both records are taken from the original before the copy exists. The copy's rewritten
    // records must equal them byte for byte, so a field the reader skips or reads into the wrong
    // member shows up as a difference.
    const Bytes create = Written([&](CBinaryWriter& writer) { return original->WriteCreatePacket(writer); });
    const Bytes sync = Written([&](CBinaryWriter& writer) { return original->WriteSyncPacket(writer); });
    // The manager makes the copy from the original's type, so a train is copied into a train.
    // ASSERT_NE returns only from this helper, and the calling test goes on.
    Strong<CNetObject> copy = fixture.manager->Create(original->GetType());
    ASSERT_NE(copy, nullptr);
    EXPECT_TRUE(ReadAll(create, [&](CBinaryReader& reader) { return copy->ReadCreatePacket(reader); })) << what;
    EXPECT_TRUE(ReadAll(sync, [&](CBinaryReader& reader) { return copy->ReadSyncPacket(reader); })) << what;
    EXPECT_EQ(Written([&](CBinaryWriter& writer) { return copy->WriteCreatePacket(writer); }), create) << what;
    EXPECT_EQ(Written([&](CBinaryWriter& writer) { return copy->WriteSyncPacket(writer); }), sync) << what;
}

// A vehicle sync record as a client writes it.
Bytes VehicleSync(bool full, const tVehicleDamage& damage, uint32_t flagWord = 1)
{
    // Layout: a 16-float matrix with translation 5, 6, 7 (64 bytes), then two vectors (24 bytes,
    // the first read back as the velocity), the flag word, the health and three reals, 108 bytes
    // in all. The full form adds a byte, a 32-bit word and the damage block.
    return Written([&](CBinaryWriter& w) {
        CMatrix4x4 matrix = CMatrix4x4::Identity();
        matrix.SetTranslation({5, 6, 7});
        bool ok = w.WriteSingle(matrix.m, 16) && w.WriteVector3D({1, 2, 3}) && w.WriteVector3D({4, 5, 6}) &&
                  w.WriteUInt32(flagWord) && w.WriteSingle(640.5f) && w.WriteSingle(1) && w.WriteSingle(2) &&
                  w.WriteSingle(3);
        if (full)
            ok = ok && w.WriteUInt8(9) && w.WriteUInt32(0xDEADBEEF) && damage.Write(w);
        return ok;
    });
}

TEST_F(VehicleRecords, VehicleAndTrainRecordsRoundTripForEveryGame)
{
    // Game 5 gets the short sync form and every other game the full form with the damage block.
    for (int game : {1, 2, 3, 5}) {
        SetGame(game);
        for (bool rgb : {false, true}) {
            Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
            vehicle->SetModelIndexField(130);
            vehicle->SetInteriorField(3);
            vehicle->SetLocalEntityKind(2);
            vehicle->SetStrongGrip(true);
            vehicle->SetDoorsLocked(4);
            if (rgb)
                vehicle->SetRGBColours({0xFF0000FF, 0xFF00FF00, 0xFFFF0000, 0x80808080});
            else
                vehicle->SetColours({1, 2, 3, 4});
            // Mode 1 with flags bit 0 set, so the pair is also written, read and compared.
            tVehicleDamage damage = Damage(1, 2, 1, 3, 1, 0x01);
            damage.pair = {11, -12};
            ASSERT_TRUE(ReadAll(VehicleSync(game != 5, damage), [&](CBinaryReader& reader) {
                return vehicle->ReadSyncPacket(reader);
            })) << game;
            ExpectRoundTrip(*this, vehicle, "vehicle, game " + std::to_string(game) + (rgb ? ", RGB" : ""));
        }
        // Each train is round-tripped on its track and again when derailed with a velocity,
        // because the derailed sync record carries different fields.
        Strong<CServerTrain> train = Make<CServerTrain>(ELEMENT_TRAIN);
        train->SetTrack(3);
        train->SetHeadlights(false);
        train->SetTrackPosition(0.25f);
        train->SetSpeed(-3.5f);
        ExpectRoundTrip(*this, train, "train on its track, game " + std::to_string(game));
        train->SetDerailed(true);
        train->SetVelocity({1, 2, 3});
        ExpectRoundTrip(*this, train, "derailed train, game " + std::to_string(game));
    }
}

TEST_F(VehicleRecords, AVehicleSyncRecordIsReadFieldByFieldAndEndsAfterTheRealsForGame5)
{
    for (int game : {1, 5}) {
        SetGame(game);
        Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
        // The flag word has every bit set. The mode 2 damage has further states of 3, so item 18
        // reads back as 3 outside game 5.
        const Bytes record = VehicleSync(game != 5, Damage(2, 0, 0, 0, 3), 0xFFFFFFFF);
        ASSERT_TRUE(ReadAll(record, [&](CBinaryReader& reader) { return vehicle->ReadSyncPacket(reader); }));
        EXPECT_TRUE(vehicle->GetVehicleFlag());
        EXPECT_EQ(vehicle->GetHealth(), 640.5f);
        EXPECT_EQ(vehicle->GetVehicleReals(), (std::array<float, 3>{1, 2, 3}));
        EXPECT_EQ(vehicle->GetVelocity(), (CVector3D{1, 2, 3}));
        EXPECT_EQ(vehicle->GetMatrix().GetTranslation(), (CVector3D{5, 6, 7}));
        // Outside game 5, the byte 9 reads as a true extra flag and 0xDEADBEEF as the extra word.
        // Game 5 leaves both at their defaults.
        EXPECT_EQ(vehicle->GetExtraFlag(), game != 5);
        EXPECT_EQ(vehicle->GetExtraWord(), game != 5 ? 0xDEADBEEF : 0u);
        EXPECT_EQ(vehicle->GetDamage().items[18], game != 5 ? 3 : 0);
        // The flag word's other bits are not kept.
        const Bytes written = Written([&](CBinaryWriter& writer) { return vehicle->WriteSyncPacket(writer); });
        // 88 bytes of physical fields, then the flag word, health, reals; 7 more bytes outside game 5.
        EXPECT_EQ(written.size(), game == 5 ? 108u : 115u);
        EXPECT_EQ(Bytes(written.begin() + 88, written.begin() + 92), Hex({1, 0, 0, 0}));
    }
}

TEST_F(VehicleRecords, ARecordLongerOrShorterThanItsFieldsChangesNothing)
{
    Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
    const Bytes record = VehicleSync(true, Damage(1, 3, 1, 3, 2, 0x01));
    // The record loses one byte, loses eight (the whole pair at its end), gains a zero byte, or is
    // emptied, and each must fail. The +1 case shows ReadSyncPacket refuses trailing bytes itself,
    // since no ReadAll is involved.
    for (int change : {-1, -8, +1, -int(record.size())}) {
        Bytes damaged = record;
        damaged.resize(size_t(int(record.size()) + change), 0);
        CMemoryStream stream(damaged.data(), damaged.size());
        CBinaryReader reader(&stream);
        EXPECT_FALSE(vehicle->ReadSyncPacket(reader)) << change;
        // Health and damage stay at their defaults, so nothing from the valid prefix of a refused
        // record is kept.
        EXPECT_EQ(vehicle->GetHealth(), 1000.0f) << change;
        EXPECT_EQ(vehicle->GetDamage(), tVehicleDamage{}) << change;
    }
}

TEST_F(VehicleRecords, ACreateRecordWithALockStatusAboveSixOrCutShortIsRefused)
{
    Strong<CServerVehicle> source = Make<CServerVehicle>(ELEMENT_VEHICLE);
    source->SetModelIndexField(130);
    source->SetColours({5, 6, 7, 8});
    Bytes record = Written([&](CBinaryWriter& writer) { return source->WriteCreatePacket(writer); });
    // With palette colours the last four bytes are the colours, so the lock status is the fifth
    // byte from the end.
    const size_t lockAt = record.size() - 5;
    ASSERT_EQ(record[lockAt], 1);
    // 7 is the first value above the highest accepted status, 6.
    record[lockAt] = 7;
    Strong<CServerVehicle> target = Make<CServerVehicle>(ELEMENT_VEHICLE);
    EXPECT_FALSE(ReadAll(record, [&](CBinaryReader& reader) { return target->ReadCreatePacket(reader); }));
    EXPECT_EQ(target->GetLockedStatus(), 1);
    record[lockAt] = 1;
    // Dropping the last colour byte leaves the record one byte short.
    record.pop_back();
    EXPECT_FALSE(ReadAll(record, [&](CBinaryReader& reader) { return target->ReadCreatePacket(reader); }));
    // The model index and colours come before the cut, yet they stay at -1 and zeros, so a refused
    // create record leaves the element as it was.
    EXPECT_EQ(target->GetModelIndex(), -1);
    EXPECT_EQ(target->GetColours(), (std::array<uint8_t, 4>{}));
}

TEST_F(VehicleRecords, ATrainWritesTheSyncFormOfWhereItIsAndReadsOnlyTheDerailedBit)
{
    Strong<CServerTrain> train = Make<CServerTrain>(ELEMENT_TRAIN);
    // A new train's flag byte is 0x0C. The train is not distance streamed but always exists for
    // its syncer.
    EXPECT_EQ(train->GetFlagByte(), 0x0C);
    EXPECT_FALSE(train->HasNetFlag(NETOBJECT_DISTANCE_STREAMING));
    EXPECT_TRUE(train->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
    train->SetTrackPosition(2.0f);
    train->SetSpeed(4.0f);
    // On its track the sync record is the flag byte followed by the track position and the speed
    // as floats.
    EXPECT_EQ(Written([&](CBinaryWriter& writer) { return train->WriteSyncPacket(writer); }),
              Concat(Hex({0x0C}), Written([](CBinaryWriter& w) { return w.WriteSingle(2.0f) && w.WriteSingle(4.0f); })));
    train->SetDerailed(true);
    const Bytes derailed = Written([&](CBinaryWriter& writer) { return train->WriteSyncPacket(writer); });
    // Derailing adds bit 0x02 to the flag byte and replaces position and speed with a 64-byte
    // matrix and two 12-byte vectors.
    EXPECT_EQ(derailed.size(), 1u + 64 + 24);
    EXPECT_EQ(derailed[0], 0x0E);

    // 0x0D: train flag and lights set, derailed clear. The lights stay as the scripts left them.
    train->SetHeadlights(false);
    const Bytes onTrack =
        Concat(Hex({0x0D}), Written([](CBinaryWriter& w) { return w.WriteSingle(9.0f) && w.WriteSingle(-1.0f); }));
    // Only the derailed bit of the flag byte is applied. The train flag stays false and the lights
    // keep their values, while position 9 and speed -1 are taken.
    ASSERT_TRUE(ReadAll(onTrack, [&](CBinaryReader& reader) { return train->ReadSyncPacket(reader); }));
    EXPECT_FALSE(train->IsDerailed());
    EXPECT_FALSE(train->GetHeadlights());
    EXPECT_TRUE(train->GetTaillights());
    EXPECT_FALSE(train->GetTrainFlag());
    EXPECT_EQ(train->GetTrackPosition(), 9.0f);
    EXPECT_EQ(train->GetSpeed(), -1.0f);
}

using VehicleRandomColours = GameElementFixture;

TEST_F(VehicleRandomColours, AModelPicksOneOfItsDefinitionsAndAModelWithoutAnyKeepsItsColours)
{
    // FindDefinitions returns a reference into the server's table, so assigning to it gives model
    // 900 two palette definitions.
    CVehicleColours::tDefinitions& palette = server->GetVehicleColours().FindDefinitions(900);
    // 300 does not fit in a uint8 colour and wraps to 44 (300 - 256), which is the value the check
    // below expects.
    palette = {{false, {1, 2, 3, 4}}, {false, {300, 6, 7, 8}}};
    server->GetVehicleColours().FindDefinitions(901) = {{true, {0x11, 0x22, 0x33, 0x44}}};
    Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
    // Twenty draws give the random choice room to land on either definition, and each result must
    // match one of them.
    for (int draw = 0; draw < 20; ++draw) {
        vehicle->SetModelIndex(900);
        const auto colours = vehicle->GetColours();
        EXPECT_TRUE(colours == (std::array<uint8_t, 4>{1, 2, 3, 4}) || colours == (std::array<uint8_t, 4>{44, 6, 7, 8}));
        EXPECT_FALSE(vehicle->IsRGBMode());
    }
    // A definition marked true switches the vehicle to RGB mode with that definition's four
    // values.
    vehicle->SetModelIndex(901);
    EXPECT_TRUE(vehicle->IsRGBMode());
    EXPECT_EQ(vehicle->GetRGBColours(), (std::array<uint32_t, 4>{0x11, 0x22, 0x33, 0x44}));
    vehicle->SetModelIndex(902);
    EXPECT_EQ(vehicle->GetModelIndex(), 902);
    EXPECT_TRUE(vehicle->IsRGBMode()) << "a model without definitions keeps the colours";
    // None of these model changes produced a colours message.
    EXPECT_EQ(CountOf(MESSAGE_VEHICLE_COLOURS), 0u);
}

using VehicleMessages = GameElementFixture;

TEST_F(VehicleMessages, ChangesSendTheirMessagesOnlyWhenSomethingChanged)
{
    AddClient(0);
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    // Marks the vehicle as created on client 0, so its change messages go to that peer.
    vehicle->SetCreatedFor(0, true);
    const int32_t id = vehicle->GetId();
    const auto idBytes = [&] { return Written([&](CBinaryWriter& w) { return w.WriteInt32(id); }); };

    // Lock status 1 and engine off are already the vehicle's values, so neither call sends
    // anything.
    vehicle->SetDoorsLocked(1);
    vehicle->SetEngine(false);
    EXPECT_TRUE(sender.sent.empty()) << "the values the vehicle has";
    vehicle->SetDoorsLocked(3);
    vehicle->SetEngine(true);
    vehicle->Fix();
    vehicle->SetColours({1, 2, 3, 4});
    vehicle->ApplyColourChanges();
    vehicle->SetRGBColours({5, 6, 7, 8});
    vehicle->ApplyColourChanges();
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_LOCK), std::vector<Bytes>{Concat(idBytes(), Hex({3}))});
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_ENGINE), std::vector<Bytes>{Concat(idBytes(), Hex({1}))});
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_FIX), std::vector<Bytes>{idBytes()});
    // After the vehicle id, palette colours go as a 0 byte and four bytes, and RGB colours as a 1
    // byte and four little-endian 32-bit values.
    EXPECT_EQ(BodiesTo(PeerOf(0), MESSAGE_VEHICLE_COLOURS),
              (std::vector<Bytes>{Concat(idBytes(), Hex({0, 1, 2, 3, 4})),
                                  Concat(idBytes(), Hex({1, 5, 0, 0, 0, 6, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}))}));
    // Every vehicle message sent here uses priority 3 on channel 0.
    for (const auto& message : sender.sent) {
        EXPECT_EQ(message.priority, ePacketPriority(3));
        EXPECT_EQ(message.channel, 0);
    }
}

TEST_F(VehicleMessages, FixRestoresHealthAndLeavesTheDamage)
{
    SetGame(1);
    Strong<CServerVehicle> vehicle = Make<CServerVehicle>(ELEMENT_VEHICLE);
    // Game 1 reads the full sync form, so both the health and the damage block are taken before
    // the repair.
    ASSERT_TRUE(ReadAll(VehicleSync(true, Damage(1, 3, 1, 3, 2)), [&](CBinaryReader& reader) {
        return vehicle->ReadSyncPacket(reader);
    }));
    vehicle->Fix();
    EXPECT_EQ(vehicle->GetHealth(), 1000.0f);
    EXPECT_EQ(vehicle->GetDamage(), Damage(1, 3, 1, 3, 2));
}

using VehicleOccupants = GameElementFixture;

TEST_F(VehicleOccupants, AnOccupantCountsOnlyWhileThePedSaysItSitsInThatSeat)
{
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    // A second vehicle, so that moving the ped into another vehicle can be checked.
    auto* other = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    auto* ped = Registered<CServerPed>(ELEMENT_PED);
    EXPECT_EQ(vehicle->GetOccupant(0), nullptr);
    ped->WarpIntoVehicle(vehicle, 2);
    // The vehicle's reference alone is not enough. GetOccupant also needs the ped to report this
    // vehicle and seat, as the moves below show.
    vehicle->SetOccupantReference(2, ped);
    EXPECT_EQ(vehicle->GetOccupant(2), ped);
    EXPECT_TRUE(vehicle->HasOccupant());
    // Out of range is none, never a read past the seats.
    for (int32_t seat : {-1, 9, 255, INT32_MIN})
        EXPECT_EQ(vehicle->GetOccupant(seat), nullptr) << seat;
    ped->WarpIntoVehicle(vehicle, 3);
    EXPECT_EQ(vehicle->GetOccupant(2), nullptr) << "moved to another seat";
    ped->WarpIntoVehicle(other, 2);
    EXPECT_EQ(vehicle->GetOccupant(2), nullptr) << "moved to another vehicle";
    // Moving back makes the ped an occupant again without a new SetOccupantReference, so the
    // reference survived the ped's moves.
    ped->WarpIntoVehicle(vehicle, 2);
    EXPECT_EQ(vehicle->GetOccupant(2), ped);
    manager->DestroyObject(ped, false, true);
    EXPECT_EQ(vehicle->GetOccupantReference(2), nullptr) << "the reference does not keep the ped";
    EXPECT_EQ(vehicle->GetOccupant(2), nullptr);
}

TEST_F(VehicleOccupants, AVehicleSyncsOnlyWhileSomeoneSitsInIt)
{
    CNetMachine* syncer = AddClient(0);
    CNetMachine* watcher = AddClient(1);
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    // A syncer is set but no one sits in the vehicle yet, so no sync goes to anyone.
    vehicle->SetSyncer(syncer, false);
    EXPECT_FALSE(vehicle->CanSendSync());
    EXPECT_FALSE(vehicle->CanSendSync(watcher));
    auto* ped = Registered<CServerPed>(ELEMENT_PED);
    // Seat 8 is a valid seat. With an occupant the vehicle syncs to every client except its
    // syncer.
    ped->WarpIntoVehicle(vehicle, 8);
    vehicle->SetOccupantReference(8, ped);
    EXPECT_TRUE(vehicle->CanSendSync());
    EXPECT_TRUE(vehicle->CanSendSync(watcher));
    EXPECT_FALSE(vehicle->CanSendSync(syncer)) << "never back to its own syncer";
    // Taking the ped out with a null vehicle stops the sync again, without any change to the
    // vehicle's reference.
    ped->WarpIntoVehicle(nullptr, 0);
    EXPECT_FALSE(vehicle->CanSendSync(watcher));
}

TEST_F(VehicleOccupants, RemovingAVehicleTakesOutPlayersAndResourcePedsAndDestroysOtherPeds)
{
    AddClient(0);
    auto* vehicle = Registered<CServerVehicle>(ELEMENT_VEHICLE);
    auto* player = Registered<CServerPlayer>(ELEMENT_PLAYER);
    auto* scripted = Registered<CServerPed>(ELEMENT_PED);
    auto* adopted = Registered<CServerPed>(ELEMENT_PED);
    auto* entering = Registered<CServerPed>(ELEMENT_PED);
    // Only the scripted ped gets a resource. The adopted and entering peds have none.
    auto resource = MakeStrong<CResource>(server->GetResourceMgr(), "owner");
    scripted->SetResource(resource);
    player->WarpIntoVehicle(vehicle, 0);
    scripted->WarpIntoVehicle(vehicle, 2);
    adopted->WarpIntoVehicle(vehicle, 1);
    // This ped is only entering seat 3 and is never warped in.
    entering->SetVehicleEnteringState(vehicle, 3, VEHICLE_ENTERING_STATE_ENTERING);
    // Only the player and the scripted ped are created on client 0, so only they can produce ped
    // vehicle state messages there.
    for (CNetObject* ped : {static_cast<CNetObject*>(player), static_cast<CNetObject*>(scripted)})
        ped->SetCreatedFor(0, true);
    // Keeps the adopted ped alive after its destruction, so IsRegistered can still be called on
    // it.
    Strong<CNetObject> heldAdopted(adopted);
    // Drops the setup's messages so that only those caused by the removal are counted.
    sender.sent.clear();

    ASSERT_TRUE(manager->DestroyObject(vehicle, true, false));
    EXPECT_FALSE(adopted->IsRegistered()) << "a ped of no resource goes with its vehicle";
    for (CServerPed* ped : {static_cast<CServerPed*>(player), scripted}) {
        EXPECT_TRUE(ped->IsRegistered());
        EXPECT_EQ(ped->GetVehicleId(), -1);
        EXPECT_EQ(ped->GetVehicleEnteringState(), VEHICLE_ENTERING_STATE_NONE);
    }
    EXPECT_EQ(entering->GetVehicleEnteringState(), VEHICLE_ENTERING_STATE_ENTERING) << "entering peds stay";
    const std::vector<Bytes> taken = BodiesTo(PeerOf(0), MESSAGE_PED_VEHICLE_STATE);
    // One message for the player and one for the scripted ped.
    ASSERT_EQ(taken.size(), 2u);
    // The player's body: its id, vehicle id -1, then two zero bytes.
    BodyReader first(taken[0]);
    EXPECT_EQ(first.Read<int32_t>(), player->GetId());
    EXPECT_EQ(first.Read<int32_t>(), -1);
    EXPECT_EQ(first.Read<uint8_t>(), 0);
    EXPECT_EQ(first.Read<uint8_t>(), 0);
    // The scripted ped stays registered after its vehicle is gone, so the test destroys it itself.
    manager->DestroyObject(scripted, false, true);
}

} // namespace
