// The game element classes: the factory, starting flags and distances, the matrix maths, and the
// create and sync records of entities, physicals, objects, buildings and dummies.

#include "GameElementTestSupport.h"

#include "Engine/ReflectedClass.h"

#include <cmath>
#include <numbers>
#include <string>

using namespace GameElementTest;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

using ElementFactory = GameElementFixture;

// Every buildable type is made after the stream distances are set to 150 and 250, so each class
// must copy the settings when it is built. The flags column is compared whole, so a bit added or
// dropped at construction fails that row. Each class must also report a reflected class of its own
// name that derives from the manager's element class, and must be local.
TEST_F(ElementFactory, BuildsEachGameClassWithItsTypeFlagsDistancesAndScriptClass)
{
    struct Case {
        int32_t type;
        uint16_t flags;
        const char* className;
    };
    const Case cases[] = {
        {ELEMENT_PED, 0x970, "Ped"},         {ELEMENT_PLAYER, 0x9F0, "Player"},
        {ELEMENT_OBJECT, 0x940, "Object"},   {ELEMENT_BUILDING, 0x940, "Building"},
        {ELEMENT_DUMMY, 0x940, "Dummy"},     {ELEMENT_VEHICLE, 0x970, "Vehicle"},
        {ELEMENT_TRAIN, 0x9B0, "Train"},
    };
    // These distances differ from the starting ones, so a class that keeps its own constants
    // instead of reading the settings shows up here.
    server->GetSettings().m_streamInDistance = 150.0f;
    server->GetSettings().m_streamOutDistance = 250.0f;
    for (const Case& c : cases) {
        Strong<CNetObject> element = manager->Create(c.type);
        ASSERT_NE(element, nullptr) << c.type;
        EXPECT_EQ(element->GetType(), c.type);
        EXPECT_EQ(element->GetNetFlags(), c.flags) << c.className;
        EXPECT_EQ(element->GetStreamInDistance(), 150.0f) << c.className;
        EXPECT_EQ(element->GetStreamOutDistance(), 250.0f) << c.className;
        ASSERT_NE(element->GetReflectedClass(), nullptr);
        EXPECT_STREQ(element->GetReflectedClass()->GetName(), c.className);
        EXPECT_TRUE(element->GetReflectedClass()->IsA(manager->GetElementClass())) << c.className;
        EXPECT_TRUE(element->IsLocal());
    }
}

// The abstract base types, unused numbers, a negative type and the largest int32 must all give a
// null element rather than some fallback class.
TEST_F(ElementFactory, GivesNothingForAbstractTypesAndTypesItDoesNotBuild)
{
    for (int32_t type : std::initializer_list<int32_t>{ELEMENT_ELEMENT, ELEMENT_TRANSFORMABLE, ELEMENT_ENTITY, ELEMENT_PHYSICAL, 1, 95, -1,
                         0x7FFFFFFF})
        EXPECT_EQ(manager->Create(type), nullptr) << type;
}

// Only the in-distance changes between the two builds. The first element must keep the starting
// value 100, which shows that a later settings change is not pushed into elements that already
// exist.
TEST_F(ElementFactory, ElementsTakeTheStreamDistancesOfTheMomentTheyAreBuilt)
{
    Strong<CNetObject> before = manager->Create(ELEMENT_OBJECT);
    server->GetSettings().m_streamInDistance = 10.0f;
    Strong<CNetObject> after = manager->Create(ELEMENT_OBJECT);
    EXPECT_EQ(before->GetStreamInDistance(), 100.0f);
    EXPECT_EQ(after->GetStreamInDistance(), 10.0f);
}

using EntityMaths = GameElementFixture;

// A fresh entity starts with the identity matrix, model -1 and interior 0. The rotation is seeded
// with ones, so a getter that leaves its output untouched would fail.
TEST_F(EntityMaths, ANewEntityHasTheIdentityMatrixNoModelAndNoRotation)
{
    Strong<CServerEntity> entity = Make<CServerEntity>(ELEMENT_OBJECT);
    EXPECT_EQ(entity->GetMatrix(), CMatrix4x4::Identity());
    EXPECT_EQ(entity->GetModelIndex(), -1);
    EXPECT_EQ(entity->GetInterior(), 0);
    CVector3D rotation{1, 1, 1};
    ASSERT_TRUE(entity->GetRotation(rotation));
    EXPECT_EQ(rotation, (CVector3D{0, 0, 0}));
}

// A heading of pi/2 turns about z. With m[0], m[1] as cos and sin and m[4], m[5] as -sin and cos,
// the expected values are 0, 1, -1 and 0. The cosine terms use EXPECT_NEAR because cos of the
// float pi/2 is a tiny nonzero number. The z column and m[15] stay as in the identity, and the
// translation from SetPosition survives the heading change.
TEST_F(EntityMaths, HeadingRotatesAboutTheVerticalAndKeepsThePosition)
{
    Strong<CServerEntity> entity = Make<CServerEntity>(ELEMENT_OBJECT);
    entity->SetPosition({1, 2, 3});
    entity->SetHeading(Pi / 2);
    const CMatrix4x4& m = entity->GetMatrix();
    EXPECT_NEAR(m[0], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(m[1], 1.0f);
    EXPECT_FLOAT_EQ(m[4], -1.0f);
    EXPECT_NEAR(m[5], 0.0f, 1e-6f);
    EXPECT_FLOAT_EQ(m[10], 1.0f);
    EXPECT_EQ(m[2], 0.0f);
    EXPECT_EQ(m[6], 0.0f);
    EXPECT_EQ(m[15], 1.0f);
    EXPECT_EQ(m.GetTranslation(), (CVector3D{1, 2, 3}));
    EXPECT_FLOAT_EQ(entity->GetHeading(), Pi / 2);
}

// Every set of angles lies inside the ranges the getter returns, so the angles read back should
// equal those set to within 2e-3. The position is set first to show that SetRotation keeps the
// translation.
TEST_F(EntityMaths, RotationRoundTripsWithinTheAngleRanges)
{
    const CVector3D cases[] = {
        {0, 0, 0},        {0.5f, 0, 0},      {0, 0.5f, 0},       {0, 0, 0.5f},      {0.3f, -0.7f, 2.5f},
        {-2.9f, 1.2f, -3.0f}, {3.0f, -1.4f, 0.1f}, {1.0f, 1.0f, 1.0f}, {-1.0f, 0.25f, -2.0f}, {2.0f, 0.0f, 3.1f},
    };
    for (const CVector3D& angles : cases) {
        Strong<CServerEntity> entity = Make<CServerEntity>(ELEMENT_OBJECT);
        entity->SetPosition({7, 8, 9});
        ASSERT_TRUE(entity->SetRotation(angles));
        EXPECT_EQ(entity->GetMatrix().GetTranslation(), (CVector3D{7, 8, 9}));
        CVector3D back;
        ASSERT_TRUE(entity->GetRotation(back));
        EXPECT_NEAR(back.x, angles.x, 2e-3f) << angles.x << " " << angles.y << " " << angles.z;
        EXPECT_NEAR(back.y, angles.y, 2e-3f) << angles.x << " " << angles.y << " " << angles.z;
        EXPECT_NEAR(back.z, angles.z, 2e-3f) << angles.x << " " << angles.y << " " << angles.z;
    }
}

// Angles past the ranges (x or z beyond pi, y beyond pi/2) cannot come back unchanged. The test
// instead checks that x and z fall in (-pi, pi] and y in [-pi/2, pi/2], with 1e-5 slack at the pi
// ends for float rounding. It then checks that the returned angles rebuild the same nine rotation
// entries.
TEST_F(EntityMaths, AnglesOutsideTheRangesComeBackAsTheSameOrientationWithinThem)
{
    const CVector3D cases[] = {{4.0f, 0.2f, -5.0f}, {0.1f, 2.0f, 0.3f}, {-7.0f, -2.5f, 9.0f}, {Pi, Pi / 2, Pi}};
    for (const CVector3D& angles : cases) {
        Strong<CServerEntity> entity = Make<CServerEntity>(ELEMENT_OBJECT);
        entity->SetRotation(angles);
        CVector3D back;
        entity->GetRotation(back);
        EXPECT_GT(back.x, -Pi - 1e-5f);
        EXPECT_LE(back.x, Pi + 1e-5f);
        EXPECT_GE(back.y, -Pi / 2);
        EXPECT_LE(back.y, Pi / 2);
        EXPECT_GT(back.z, -Pi - 1e-5f);
        EXPECT_LE(back.z, Pi + 1e-5f);
        // The same rotation rows, whichever angles describe them.
        Strong<CServerEntity> again = Make<CServerEntity>(ELEMENT_OBJECT);
        again->SetRotation(back);
        // Indices 0-2, 4-6 and 8-10 are the rotation part. The fourth row and column are skipped
        // because only orientation is compared.
        for (size_t index : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(again->GetMatrix()[index], entity->GetMatrix()[index], 2e-3f) << index;
    }
}

// AnglesOf is tested directly on matrices from SetRotate. It compares rebuilt rotation entries
// rather than angles, because near these half turns several angle sets give the same matrix.
TEST_F(EntityMaths, EveryBranchOfTheQuaternionGivesTheAnglesOfItsMatrix)
{
    // Rotations by pi about one axis have a trace of -1 and take the three other branches.
    struct Case {
        CVector3D angles;
    };
    const Case cases[] = {{{Pi, 0, 0}}, {{0, 0, Pi}}, {{Pi, 0, Pi}}, {{0.2f, 0, Pi}}, {{Pi, 0.1f, 0}}};
    for (const Case& c : cases) {
        CMatrix4x4 matrix;
        matrix.SetRotate(c.angles);
        CMatrix4x4 rebuilt;
        rebuilt.SetRotate(CServerEntity::AnglesOf(matrix));
        for (size_t index : {0, 1, 2, 4, 5, 6, 8, 9, 10})
            EXPECT_NEAR(rebuilt[index], matrix[index], 2e-3f) << index;
    }
}

using EntityRecords = GameElementFixture;

// The create record is the element head followed by the object's own fields. The sync record is
// the matrix, then velocity, then turn velocity. Both are fixed byte for byte, so any change in
// field order or width breaks this test.
TEST_F(EntityRecords, AnObjectCreateRecordIsTheHeadThenModelInteriorKindThenItsSync)
{
    CServerObject* object = Registered<CServerObject>(ELEMENT_OBJECT, {1, 2, 3});
    object->SetModelIndex(1337);
    object->SetInterior(3);
    object->SetVelocity({4, 5, 6});
    const Bytes create = Written([&](CBinaryWriter& writer) { return object->WriteCreatePacket(writer); });
    const Bytes sync = Written([&](CBinaryWriter& writer) { return object->WriteSyncPacket(writer); });
    // These are the head bytes of a registered element with no name or data set; the dummy test
    // below expects the same bytes.
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    const Bytes fields = {0x39, 0x05, 0, 0, 3, 0};
    Bytes expected = head;
    expected.insert(expected.end(), fields.begin(), fields.end());
    EXPECT_EQ(create, expected);
    // The matrix (16 Singles, m11 first), velocity and turn velocity.
    ASSERT_EQ(sync.size(), 16 * 4 + 12 + 12);
    BodyReader reader(sync);
    // Position 1, 2, 3 sits in entries 12 to 14, after the three rotation rows of the identity.
    const float identityWithPosition[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    for (float value : identityWithPosition) {
        float read = 0;
        ASSERT_TRUE(reader.reader.ReadSingle(read));
        EXPECT_EQ(read, value);
    }
    // Only the velocity is checked; the last 12 bytes are the turn velocity, which is never set
    // here.
    CVector3D velocity;
    ASSERT_TRUE(reader.reader.ReadVector3D(velocity));
    EXPECT_EQ(velocity, (CVector3D{4, 5, 6}));
}

// A building's sync record is the 64-byte matrix alone. A dummy's create record is only the
// element head and its sync record is empty, yet the dummy still keeps its position.
TEST_F(EntityRecords, ABuildingSyncsItsMatrixOnlyAndADummyWritesTheHeadAlone)
{
    CServerBuilding* building = Registered<CServerBuilding>(ELEMENT_BUILDING);
    EXPECT_EQ(Written([&](CBinaryWriter& writer) { return building->WriteSyncPacket(writer); }).size(), 64u);
    CServerDummy* dummy = Registered<CServerDummy>(ELEMENT_DUMMY, {5, 6, 7});
    const Bytes head = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Written([&](CBinaryWriter& writer) { return dummy->WriteCreatePacket(writer); }), head);
    EXPECT_TRUE(Written([&](CBinaryWriter& writer) { return dummy->WriteSyncPacket(writer); }).empty());
    CVector3D position;
    ASSERT_TRUE(dummy->GetPosition(position));
    EXPECT_EQ(position, (CVector3D{5, 6, 7}));
}

// Writes an element's records, reads them into a fresh element of the same type, writes again.
struct RoundTrip {
    Bytes create;
    Bytes createAgain;
    Bytes sync;
    Bytes syncAgain;
};

// Writes both records of the original and reads them into a new element of the same type through
// ReadAll, which also fails on leftover bytes. It then writes the copy's records. Equal bytes show
// that every field written is read back into the same member.
RoundTrip RunRoundTrip(GameElementFixture& fixture, CNetObject* original)
{
    RoundTrip trip;
    trip.create = Written([&](CBinaryWriter& writer) { return original->WriteCreatePacket(writer); });
    trip.sync = Written([&](CBinaryWriter& writer) { return original->WriteSyncPacket(writer); });
    // Create gives null for types it does not build, so callers must pass only buildable types.
    Strong<CNetObject> copy = fixture.manager->Create(original->GetType());
    EXPECT_TRUE(ReadAll(trip.create, [&](CBinaryReader& reader) { return copy->ReadCreatePacket(reader); }));
    EXPECT_TRUE(ReadAll(trip.sync, [&](CBinaryReader& reader) { return copy->ReadSyncPacket(reader); }));
    trip.createAgain = Written([&](CBinaryWriter& writer) { return copy->WriteCreatePacket(writer); });
    trip.syncAgain = Written([&](CBinaryWriter& writer) { return copy->WriteSyncPacket(writer); });
    return trip;
}

// Games 1, 2, 3 and 5 cover both record layouts, since game 5 writes a different ped block from
// the others. Every field the class has is set, each picked by dynamic_cast down the hierarchy. A
// field that is written but not read, or read into the wrong member, therefore changes the second
// write.
TEST_F(EntityRecords, CreateAndSyncRecordsRoundTripForEveryClassInBothGameShapes)
{
    for (int game : {1, 2, 3, 5}) {
        SetGame(game);
        for (int32_t type : {ELEMENT_OBJECT, ELEMENT_BUILDING, ELEMENT_DUMMY, ELEMENT_PED, ELEMENT_PLAYER}) {
            Strong<CNetObject> element = manager->Create(type);
            element->SetDimension(4);
            element->SetName("thing");
            element->SetData("key", MakeStrong<CArgumentString>("text"), false);
            element->SetPosition({10.5f, -20.25f, 3});
            if (auto* entity = dynamic_cast<CServerEntity*>(element.Get())) {
                entity->SetHeading(0.75f);
                entity->SetModelIndex(101);
                entity->SetInteriorField(7);
                entity->SetLocalEntityKind(2);
            }
            if (auto* physical = dynamic_cast<CServerPhysical*>(element.Get())) {
                physical->SetVelocity({1, 2, 3});
                physical->SetTurnVelocity({-1, -2, -3});
            }
            if (auto* ped = dynamic_cast<CServerPed*>(element.Get())) {
                ped->SetPedType(21);
                ped->SetHealth(55.5f);
                ped->SetArmour(12.0f);
                ped->GiveWeapon(22, 300, true);
            }
            // The raw pointer stays valid because the loop's Strong keeps the element alive
            // through the trip.
            const RoundTrip trip = RunRoundTrip(*this, element);
            EXPECT_EQ(trip.createAgain, trip.create) << "game " << game << " type " << type;
            EXPECT_EQ(trip.syncAgain, trip.sync) << "game " << game << " type " << type;
            EXPECT_FALSE(trip.create.empty());
        }
    }
}

// Worked sizes: a ped outside game 5 is 60 + 11 = 71 bytes and in game 5 is 60 + 2 = 62. A player
// outside game 5 is 71 + 57 = 128, while in game 5 it matches the ped at 62. Objects are 88 bytes
// in either game and dummies write nothing.
TEST_F(EntityRecords, SyncRecordsOfEachClassHaveTheirSizeForEachGame)
{
    struct Case {
        int game;
        int32_t type;
        size_t size;
    };
    // Ped: 60 bytes of common fields, then 2 (entity block length) for game 5, or 11 (weapon
    // fields, armour, ped byte, block flag) otherwise; a player adds 57 bytes of state outside
    // game 5.
    const Case cases[] = {
        {1, ELEMENT_OBJECT, 88},   {5, ELEMENT_OBJECT, 88}, {1, ELEMENT_BUILDING, 64}, {1, ELEMENT_DUMMY, 0},
        {1, ELEMENT_PED, 71},      {5, ELEMENT_PED, 62},    {3, ELEMENT_PED, 71},      {1, ELEMENT_PLAYER, 128},
        {2, ELEMENT_PLAYER, 128},  {5, ELEMENT_PLAYER, 62},
    };
    for (const Case& c : cases) {
        SetGame(c.game);
        Strong<CNetObject> element = manager->Create(c.type);
        EXPECT_EQ(Written([&](CBinaryWriter& writer) { return element->WriteSyncPacket(writer); }).size(), c.size)
            << "game " << c.game << " type " << c.type;
    }
}

// Each record is cut by one byte, padded by one zero byte, or emptied. ReadSyncPacket must fail
// and leave the 9, 9, 9 matrix untouched, so a reader that stores fields before checking the whole
// length fails here.
TEST_F(EntityRecords, ASyncRecordShorterOrLongerThanTheClassReadsChangesNothing)
{
    for (int32_t type : {ELEMENT_OBJECT, ELEMENT_BUILDING, ELEMENT_PED, ELEMENT_PLAYER}) {
        Strong<CServerEntity> source = Make<CServerEntity>(type);
        source->SetPosition({1, 2, 3});
        const Bytes record = Written([&](CBinaryWriter& writer) { return source->WriteSyncPacket(writer); });
        // -int(record.size()) resizes the record to zero bytes, an empty record.
        for (int change : {-1, +1, -int(record.size())}) {
            Bytes damaged = record;
            damaged.resize(size_t(int(record.size()) + change), 0);
            Strong<CServerEntity> target = Make<CServerEntity>(type);
            target->SetPosition({9, 9, 9});
            const CMatrix4x4 before = target->GetMatrix();
            CMemoryStream stream(damaged.data(), damaged.size());
            CBinaryReader reader(&stream);
            EXPECT_FALSE(target->ReadSyncPacket(reader)) << type << " " << change;
            EXPECT_EQ(target->GetMatrix(), before) << type << " " << change;
        }
    }
}

// Dropping only the last byte leaves every earlier field readable. The model and ped type staying
// at -1 and 0 therefore shows that the ped stores nothing until the whole record has been read.
TEST_F(EntityRecords, ACreateRecordCutShortStoresNoClassFields)
{
    Strong<CServerPed> source = Make<CServerPed>(ELEMENT_PED);
    source->SetModelIndex(50);
    source->SetPedType(21);
    const Bytes record = Written([&](CBinaryWriter& writer) { return source->WriteCreatePacket(writer); });
    Bytes cut(record.begin(), record.end() - 1);
    Strong<CServerPed> target = Make<CServerPed>(ELEMENT_PED);
    CMemoryStream stream(cut.data(), cut.size());
    CBinaryReader reader(&stream);
    EXPECT_FALSE(target->ReadCreatePacket(reader));
    EXPECT_EQ(target->GetModelIndex(), -1);
    EXPECT_EQ(target->GetPedType(), 0);
}

using EntityMessages = GameElementFixture;

// An entity that was never registered changes model and interior without any message. A registered
// one sends each change only to clients it is marked created for, as its id followed by the new
// value.
TEST_F(EntityMessages, ModelAndInteriorChangesReachOnlyClientsThatHaveARegisteredEntity)
{
    AddClient(0, "Ann");
    AddClient(1, "Bob");
    Strong<CServerEntity> loose = Make<CServerEntity>(ELEMENT_OBJECT);
    loose->SetModelIndex(5);
    loose->SetInterior(2);
    EXPECT_EQ(loose->GetModelIndex(), 5);
    EXPECT_EQ(loose->GetInterior(), 2);
    EXPECT_TRUE(sender.sent.empty());

    CServerObject* object = Registered<CServerObject>(ELEMENT_OBJECT);
    // Marks the object as created for the slot 0 client; Bob in slot 1 stays unmarked and must
    // receive nothing.
    object->SetCreatedFor(0, true);
    object->SetModelIndex(600);
    object->SetInterior(9);
    const auto models = BodiesTo(PeerOf(0), MESSAGE_ELEMENT_MODEL);
    ASSERT_EQ(models.size(), 1u);
    BodyReader model(models[0]);
    EXPECT_EQ(model.Read<int32_t>(), object->GetId());
    EXPECT_EQ(model.Read<int32_t>(), 600);
    EXPECT_TRUE(model.AtEnd());
    const auto interiors = BodiesTo(PeerOf(0), MESSAGE_ELEMENT_INTERIOR);
    ASSERT_EQ(interiors.size(), 1u);
    BodyReader interior(interiors[0]);
    EXPECT_EQ(interior.Read<int32_t>(), object->GetId());
    EXPECT_EQ(interior.Read<uint8_t>(), 9);
    EXPECT_TRUE(interior.AtEnd());
    EXPECT_TRUE(BodiesTo(PeerOf(1), MESSAGE_ELEMENT_MODEL).empty());
    // Every message the test caused must go reliable on channel 0 at low priority.
    for (const auto& message : sender.sent) {
        EXPECT_EQ(message.channel, 0);
        EXPECT_EQ(message.flags, PACKET_FLAG_RELIABLE);
        EXPECT_EQ(message.priority, PACKET_PRIORITY_LOW);
    }
}

// None of these transform or velocity setters may send a message, even to a client the object is
// created for.
TEST_F(EntityMessages, MatrixHeadingAndVelocitySettersSendNothing)
{
    AddClient(0);
    CServerObject* object = Registered<CServerObject>(ELEMENT_OBJECT);
    object->SetCreatedFor(0, true);
    object->SetHeading(1.0f);
    object->SetRotation({1, 2, 3});
    object->SetPosition({4, 5, 6});
    object->SetMatrix(CMatrix4x4::Identity());
    object->SetVelocity({1, 1, 1});
    object->SetTurnVelocity({1, 1, 1});
    EXPECT_TRUE(sender.sent.empty());
}

} // namespace
