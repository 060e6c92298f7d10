// Blips, markers, pickups and dummies: their create and sync records, an attached blip's
// position, the parent cycle check for blips, the creating natives and a resource map's loading.

#include "GameElementTestSupport.h"

#include "Elements/Blip.h"
#include "Elements/Marker.h"
#include "Elements/Pickup.h"

#include "Engine/CorvaneHBF.h"
#include "Engine/NativeCallHelper.h"
#include "Engine/ReflectedNamespace.h"
#include "Engine/Scripting.h"

#include <cstring>
#include <string>

using namespace GameElementTest;

namespace {

// Copies each float's bytes in host order, 4 per value, so expected records can be built field by
// field.
Bytes Floats(std::initializer_list<float> values)
{
    Bytes bytes;
    for (float value : values) {
        uint8_t raw[4];
        std::memcpy(raw, &value, 4);
        bytes.insert(bytes.end(), raw, raw + 4);
    }
    return bytes;
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct MapElementFixture : GameElementFixture {
    // The create record of an element and the common head it starts with.
    static std::pair<Bytes, Bytes> RecordAndHead(CNetObject* element)
    {
        const Bytes record = Written([&](CBinaryWriter& writer) { return element->WriteCreatePacket(writer); });
        const Bytes head = Written([&](CBinaryWriter& writer) { return element->CNetObject::WriteCreatePacket(writer); });
        return {record, head};
    }
    // Checks that the record really starts with the shared head, then returns only the bytes the
    // element's own class adds.
    static Bytes Tail(CNetObject* element)
    {
        auto [record, head] = RecordAndHead(element);
        EXPECT_EQ(Bytes(record.begin(), record.begin() + std::ptrdiff_t(head.size())), head);
        return Bytes(record.begin() + std::ptrdiff_t(head.size()), record.end());
    }

    // Looks the native up in the "rova" namespace and calls it through CNativeCallHelper.
    // KeptContract is expected even for calls that report an error.
    tNativeCallResult Call(const char* name, CArgumentArray& arguments)
    {
        ReflectedNamespace* game = server->GetScripting()->GetGlobal()->GetNamespace("rova");
        const ReflectedFunction* function = game->GetFunction(name);
        EXPECT_NE(function, nullptr) << name;
        tNativeCallResult result = CNativeCallHelper(server->GetScripting()).Call(function, arguments);
        EXPECT_TRUE(result.KeptContract()) << name;
        return result;
    }
};

TEST_F(MapElementFixture, CreateRecordsEndWithEachClassesFields)
{
    CServerBlip* blip = Registered<CServerBlip>(ELEMENT_BLIP, {1, 2, 3});
    // A blip adds its position as three floats and then six further bytes; the bytes shown are
    // those of a blip with no settings changed.
    EXPECT_EQ(Tail(blip), Concat({Floats({1, 2, 3}), Bytes{0x01, 0x03, 0xFF, 0x00, 0xFF, 0x00}}));

    CServerMarker* marker = Registered<CServerMarker>(ELEMENT_MARKER, {4, 5, 6});
    marker->SetRadius(2.5f);
    EXPECT_EQ(Tail(marker), Concat({Floats({4, 5, 6}), Floats({2.5f})}));

    CServerPickup* pickup = Registered<CServerPickup>(ELEMENT_PICKUP, {7, 8, 9});
    // The expected tail follows the position with the model and further pickup bytes.
    pickup->SetPickupModel(1240);
    EXPECT_EQ(Tail(pickup), Concat({Floats({7, 8, 9}), Bytes{0xD8, 0x04, 0, 0, 0x02, 0, 0, 0, 0}}));

    CServerDummy* dummy = Registered<CServerDummy>(ELEMENT_DUMMY, {1, 1, 1});
    EXPECT_TRUE(Tail(dummy).empty()) << "a dummy's position never leaves the server";

    // Each record reads back into an element of its class.
    for (CNetObject* element : std::initializer_list<CNetObject*>{blip, marker, pickup}) {
        const Bytes record = RecordAndHead(element).first;
        Strong<CNetObject> copy = manager->Create(element->GetType());
        EXPECT_TRUE(ReadAll(record, [&](CBinaryReader& reader) { return copy->ReadCreatePacket(reader); }));
        EXPECT_EQ(RecordAndHead(copy).first, record);
        // Cut short, the record changes nothing and fails.
        const Bytes cut(record.begin(), record.end() - 1);
        Strong<CNetObject> other = manager->Create(element->GetType());
        const Bytes before = RecordAndHead(other).first;
        EXPECT_FALSE(ReadAll(cut, [&](CBinaryReader& reader) { return other->ReadCreatePacket(reader); }));
        // The failed read left the element's record as it was, so reading is all or nothing.
        EXPECT_EQ(RecordAndHead(other).first, before);
    }
}

TEST_F(MapElementFixture, AnAttachedBlipWritesItsParentsPositionAndKeepsItsOwnWhenSyncedIn)
{
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED, {10, 20, 30});
    CServerBlip* blip = Registered<CServerBlip>(ELEMENT_BLIP, {1, 2, 3});
    ASSERT_TRUE(blip->SetParent(ped));

    const Bytes tail = Tail(blip);
    ASSERT_GE(tail.size(), 12u);
    // The first 12 bytes of the blip's tail hold the ped's position, not the blip's own {1, 2, 3}.
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 12), Floats({10, 20, 30}));
    const Bytes sync = Written([&](CBinaryWriter& writer) { return blip->WriteSyncPacket(writer); });
    EXPECT_EQ(sync, Floats({10, 20, 30}));
    // While attached, the read succeeds but does not touch the blip's own position. After
    // detaching, it is still {1, 2, 3}.
    EXPECT_TRUE(ReadAll(Floats({7, 7, 7}), [&](CBinaryReader& reader) { return blip->ReadSyncPacket(reader); }));
    blip->SetParent(nullptr);
    CVector3D own;
    blip->GetPosition(own);
    EXPECT_EQ(own, (CVector3D{1, 2, 3}));

    // Detached, a sync record moves it; a record of the wrong length does not.
    EXPECT_TRUE(ReadAll(Floats({7, 7, 7}), [&](CBinaryReader& reader) { return blip->ReadSyncPacket(reader); }));
    blip->GetPosition(own);
    EXPECT_EQ(own, (CVector3D{7, 7, 7}));
    // Two floats are 8 bytes where a blip sync needs 12, so the read fails.
    EXPECT_FALSE(ReadAll(Floats({1, 1}), [&](CBinaryReader& reader) { return blip->ReadSyncPacket(reader); }));
    blip->GetPosition(own);
    EXPECT_EQ(own, (CVector3D{7, 7, 7}));
}

TEST_F(MapElementFixture, ABlipsParentChainCannotLoop)
{
    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED);
    CServerBlip* blip = Registered<CServerBlip>(ELEMENT_BLIP);
    ASSERT_TRUE(blip->SetParent(ped));
    // Both a two-step loop and a blip parenting itself are refused, and neither refusal changes
    // the existing links.
    EXPECT_FALSE(ped->SetParent(blip)) << "a ped under its own blip would loop";
    EXPECT_FALSE(blip->SetParent(blip));
    EXPECT_EQ(blip->GetParent(), ped);
    EXPECT_EQ(ped->GetParent(), nullptr);
}

TEST_F(MapElementFixture, StartingFlagsAndDistancesFollowTheClass)
{
    // Blips and markers take the general stream-in distance, and pickups take the pickup one.
    server->GetSettings().m_streamInDistance = 111;
    server->GetSettings().m_pickupStreamInDistance = 22;
    const struct {
        int32_t type;
        uint32_t flags;
        float streamIn;
    } cases[] = {{ELEMENT_BLIP, 0xD60, 111}, {ELEMENT_MARKER, 0x940, 111}, {ELEMENT_PICKUP, 0x940, 22}};
    for (const auto& test : cases) {
        SCOPED_TRACE(test.type);
        Strong<CNetObject> element = manager->Create(test.type);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->GetNetFlags(), test.flags);
        EXPECT_EQ(element->GetStreamInDistance(), test.streamIn);
        EXPECT_NE(element->GetReflectedClass(), nullptr);
    }
}

TEST_F(MapElementFixture, CreatingNativesFillTheElementOrReportTheirError)
{
    CArgumentArray blipArguments;
    blipArguments.AddNumber(int32_t(0));
    blipArguments.AddVector3D({1, 2, 3});
    blipArguments.AddNumber(int32_t(4));
    blipArguments.AddNumber(int32_t(0x11223344));
    tNativeCallResult result = Call("createBlip", blipArguments);
    // The created element comes back as the call's value. A missing value or a value of another
    // class gives null, which fails the next check.
    auto* blip = dynamic_cast<CServerBlip*>(result.m_value ? result.m_value->ToObject() : nullptr);
    ASSERT_NE(blip, nullptr);
    EXPECT_TRUE(blip->IsRegistered());
    EXPECT_EQ(blip->GetBlipFlags(), 1) << "icon 0: the colour is the value";
    EXPECT_EQ(blip->GetBlipSize(), 4);
    EXPECT_EQ(blip->GetBlipValue(), 0x11223344u);

    CServerPed* ped = Registered<CServerPed>(ELEMENT_PED, {5, 5, 5});
    CArgumentArray attached;
    attached.AddObject(ped);
    attached.AddNumber(int32_t(56));
    attached.AddNumber(int32_t(2));
    attached.AddNumber(int32_t(0));
    attached.AddBoolean(false);
    attached.AddBoolean(true);
    result = Call("createBlipAttachedTo", attached);
    blip = dynamic_cast<CServerBlip*>(result.m_value ? result.m_value->ToObject() : nullptr);
    ASSERT_NE(blip, nullptr);
    EXPECT_EQ(blip->GetParent(), ped);
    // The arguments after the ped are value, size, icon and the two switches. The flags show the
    // icon bit and the second switch.
    EXPECT_EQ(blip->GetBlipFlags(), CServerBlip::FlagIcon | CServerBlip::FlagSecondSwitch);
    EXPECT_EQ(blip->GetBlipValue(), 56u);

    // A destroyed element a script still holds would leave the blip a parent that goes away.
    Strong<CServerPed> gone = Make<CServerPed>(ELEMENT_PED);
    CArgumentArray toGone;
    toGone.AddObject(gone);
    toGone.AddNumber(int32_t(56));
    // The element count is recorded first, so the check can confirm that no blip was created when
    // the call failed.
    const size_t elements = manager->GetElementCount();
    result = Call("createBlipAttachedTo", toGone);
    EXPECT_FALSE(result.m_bResult);
    EXPECT_EQ(result.m_error, "Cannot attach a blip to an element that is not in the world");
    EXPECT_EQ(manager->GetElementCount(), elements);

    CArgumentArray badPickup;
    badPickup.AddNumber(int32_t(1240));
    badPickup.AddVector3D({0, 0, 0});
    badPickup.AddNumber(int32_t(0));
    result = Call("createPickup", badPickup);
    EXPECT_FALSE(result.m_bResult);
    // The error message quotes the type number the script passed.
    EXPECT_EQ(result.m_error, "Pickup type 0 is invalid");
    // Only the low byte is sent: 256 would reach clients as type 0.
    CArgumentArray wrappingPickup;
    wrappingPickup.AddNumber(int32_t(1240));
    wrappingPickup.AddVector3D({0, 0, 0});
    wrappingPickup.AddNumber(int32_t(256));
    result = Call("createPickup", wrappingPickup);
    EXPECT_FALSE(result.m_bResult);
    EXPECT_EQ(result.m_error, "Pickup type 256 is invalid");

    CArgumentArray sphere;
    sphere.AddVector3D({1, 1, 1});
    result = Call("createSphere", sphere);
    auto* marker = dynamic_cast<CServerMarker*>(result.m_value ? result.m_value->ToObject() : nullptr);
    ASSERT_NE(marker, nullptr);
    // Given only a position, createSphere uses a radius of 3.
    EXPECT_EQ(marker->GetRadius(), 3.0f);
}

TEST_F(MapElementFixture, AMapBuildsItsPickupsAndIgnoresEverythingElse)
{
    CElementChunk map("map");
    // The upper-case tag is still read as a pickup. This element has both posX and x, and the
    // loaded position takes posX's 1.5.
    CElementChunk* first = map.AddElement("PICKUP");
    first->SetAttribute("posX", "1.5");
    first->SetAttribute("x", "99");
    first->SetAttribute("y", "2");
    first->SetAttribute("model", "1240");
    CElementChunk* second = map.AddElement("pickup");
    second->SetAttribute("z", "-3");
    // A marker at the top level is not built, and neither is a pickup nested inside a group.
    map.AddElement("marker")->SetAttribute("x", "5");
    map.AddElement("group")->AddElement("pickup")->SetAttribute("x", "6");

    EXPECT_TRUE(manager->LoadMap(&map, nullptr));
    const std::vector<CNetObject*> pickups = manager->GetElementsByType(ELEMENT_PICKUP);
    ASSERT_EQ(pickups.size(), 2u) << "children of children are not read";
    auto* loaded = static_cast<CServerPickup*>(pickups[0]);
    CVector3D position;
    loaded->GetPosition(position);
    EXPECT_EQ(position, (CVector3D{1.5f, 2, 0}));
    EXPECT_EQ(loaded->GetPickupModel(), 1240);
    // Type 2 is the type a pickup takes when the map gives none.
    EXPECT_EQ(loaded->GetPickupType(), 2);
    pickups[1]->GetPosition(position);
    EXPECT_EQ(position, (CVector3D{0, 0, -3}));
    // Attributes the map leaves out come out as 0, both for position and for model.
    EXPECT_EQ(static_cast<CServerPickup*>(pickups[1])->GetPickupModel(), 0);
    EXPECT_TRUE(manager->GetElementsByType(ELEMENT_MARKER).empty());
}

} // namespace
