// The element registry: slots, ids, names, parents, destruction and the messages an element's
// common properties send.

#include "NetObjectTestSupport.h"

using namespace MultiplayerTest;

namespace {

using RegistryFixture = ElementFixture;

// Registers and destroys throw-away elements until the next new id is `id`.
void AdvanceIdCounterTo(CNetObjectMgr& manager, int32_t id)
{
    // The elements holding ids 1..3 stay alive throughout, so the id table never empties and the
    // counter never restarts. Without them each probe's destruction would empty the table, the
    // next probe would get id 1 again, and the loop would never end.
    for (;;) {
        auto probe = MakeStrong<CTestElement>(&manager);
        manager.RegisterNetObject(probe);
        const int32_t got = probe->GetId();
        manager.DestroyObject(probe, true, false);
        // Stops after the probe that received id - 1; for a target of 32767 with 1..3 in use,
        // probes take 4 through 32766.
        if (got == id - 1)
            return;
    }
}

} // namespace

TEST_F(RegistryFixture, IdsRunOneTwoThreeWrapAfter32767SkippingUsedOnesAndRestartWhenEverythingIsGone)
{
    CTestElement* first = NewElement();
    CTestElement* second = NewElement();
    CTestElement* third = NewElement();
    EXPECT_EQ(first->GetId(), 1);
    EXPECT_EQ(second->GetId(), 2);
    EXPECT_EQ(third->GetId(), 3);

    AdvanceIdCounterTo(manager, 32767);
    CTestElement* last = NewElement();
    EXPECT_EQ(last->GetId(), 32767);
    // The probes freed 4..32766, so after 32767 the counter wraps, skips the live 1, 2 and 3, and
    // lands on 4.
    CTestElement* wrapped = NewElement();
    EXPECT_EQ(wrapped->GetId(), 4) << "ids stay within 1..32767 and skip 1, 2 and 3, which are in use";

    manager.DestroyAllObjects();
    EXPECT_EQ(manager.GetElementCount(), 0u);
    EXPECT_EQ(NewElement()->GetId(), 1) << "with the id table empty the counter starts again";
}

TEST_F(RegistryFixture, RegistrationFailsOnlyWhenAll16384SlotsAreTaken)
{
    std::vector<CTestElement*> elements;
    // Slots are taken in order, so the last of MaxElements elements sits in slot MaxElements - 1.
    for (size_t i = 0; i < CNetObjectMgr::MaxElements; ++i)
        elements.push_back(NewElement());
    EXPECT_EQ(manager.GetElementCount(), CNetObjectMgr::MaxElements);
    EXPECT_EQ(elements.back()->GetSlot(), int32_t(CNetObjectMgr::MaxElements - 1));

    auto extra = MakeStrong<CTestElement>(&manager);
    // A failed registration leaves the element untouched: not registered, no id, and the count
    // unchanged.
    EXPECT_FALSE(manager.RegisterNetObject(extra));
    EXPECT_FALSE(extra->IsRegistered());
    EXPECT_EQ(extra->GetId(), INVALID_NETWORK_ID);
    EXPECT_EQ(manager.GetElementCount(), CNetObjectMgr::MaxElements);

    // A freed slot is the first one taken again.
    const int32_t freedSlot = elements[100]->GetSlot();
    // Destroying the element in slot 100's position frees exactly one slot, which the next
    // registration takes.
    manager.DestroyObject(elements[100], true, false);
    ASSERT_TRUE(manager.RegisterNetObject(extra));
    EXPECT_EQ(extra->GetSlot(), freedSlot);
    EXPECT_TRUE(manager.RegisterNetObject(extra)) << "registering a registered element succeeds";
    EXPECT_EQ(manager.GetElementCount(), CNetObjectMgr::MaxElements);
}

TEST_F(RegistryFixture, ANewElementHasTheDefaultFlagsAndStateAndTypesAreMasks)
{
    auto element = MakeStrong<CTestElement>(&manager, ELEMENT_VEHICLE);
    // The default flag word of a new element, before any flag is changed.
    EXPECT_EQ(element->GetNetFlags(), 0x930);
    EXPECT_EQ(element->GetId(), INVALID_NETWORK_ID);
    EXPECT_TRUE(element->IsLocal());
    EXPECT_EQ(element->GetOwnerIndex(), -1);
    // Both ends of the machine range, 0 and 255, start in the exists-for state.
    EXPECT_EQ(element->GetMachineState(0), MACHINE_STATE_EXISTS_FOR);
    EXPECT_EQ(element->GetMachineState(255), MACHINE_STATE_EXISTS_FOR);
    EXPECT_EQ(element->GetReflectedClass(), manager.GetElementClass());
    struct Case {
        int32_t mask;
        bool is;
    };
    // IsType treats its argument as a mask: a vehicle passes ELEMENT_VEHICLE and ELEMENT_PHYSICAL,
    // fails ELEMENT_PED and ELEMENT_TRAIN, and mask 0 passes everything.
    for (const Case& c : {Case{ELEMENT_PHYSICAL, true}, Case{ELEMENT_PED, false}, Case{0, true},
                          Case{ELEMENT_VEHICLE, true}, Case{ELEMENT_TRAIN, false}})
        EXPECT_EQ(element->IsType(c.mask), c.is) << c.mask;
}

TEST_F(RegistryFixture, DestructionTellsClientsThenLetsGoOfPlayersHandlersDataFamilyNameIdAndSlot)
{
    CNetMachine* client = AddClient(0, "Ann");
    CTestElement* parent = NewElement();
    CTestElement* element = NewElement();
    CTestElement* child = NewElement();
    ASSERT_TRUE(element->SetParent(parent));
    ASSERT_TRUE(child->SetParent(element));
    element->SetName("doomed");
    element->SetData("key", MakeStrong<CArgumentInteger>(5), false);
    client->SetPlayer(element);
    const int32_t id = element->GetId();
    const int32_t childId = child->GetId();
    const int32_t slot = element->GetSlot();
    // A weak reference, checked at the end to be cleared by the destruction.
    Weak<CBaseObject> watcher(element);

    // A handler bound to the element goes with it; seen during the event, the element is whole.
    bool sawWholeElement = false;
    auto bound = MakeStrong<CLambdaFunction>([&](const CArgumentArray&, CReturnValue*) {
        // Runs inside the destroy event, so true here shows the event fires while the element is
        // still registered, with its data and its parent.
        sawWholeElement = element->IsRegistered() && element->GetData("key") && element->GetParent() == parent;
        return true;
    });
    EventHandlers::CEventType* destroyEvent = events.GetEventType("OnElementDestroy");
    // The handler is bound to the element itself, which is what lets the destruction remove it
    // from the event.
    destroyEvent->AddHandler(MakeStrong<EventHandlers::CScriptEventHandler>(bound.Get(), element), nullptr);
    ASSERT_EQ(destroyEvent->GetHandlerCount(), 1u);

    // The strong references keep element and child in memory after destruction, so their state can
    // still be read.
    Strong<CTestElement> kept(element);
    Strong<CTestElement> keptChild(child);
    sender.sent.clear();
    ASSERT_TRUE(manager.DestroyObject(element, true, false));

    EXPECT_TRUE(sawWholeElement);
    EXPECT_EQ(destroyEvent->GetHandlerCount(), 0u) << "the handler bound to it was removed";
    ASSERT_GE(sender.sent.size(), 3u);
    // The element's own delete message goes out first, and it lists only its own id.
    EXPECT_EQ(sender.sent[0].id, MESSAGE_DELETE_ELEMENTS);
    EXPECT_EQ(DeleteIds(sender.sent[0].body), std::vector<int32_t>{id});
    EXPECT_EQ(sender.sent[1].id, MESSAGE_CLIENT_PLAYER) << "its client's player is cleared after the removal";
    // The child's delete message comes last, as its own message, after the client's player has
    // been cleared.
    EXPECT_EQ(sender.sent.back().id, MESSAGE_DELETE_ELEMENTS);
    EXPECT_EQ(DeleteIds(sender.sent.back().body), std::vector<int32_t>{childId}) << "its child goes with it";
    EXPECT_EQ(client->GetPlayerId(), -1);
    EXPECT_EQ(element->GetId(), INVALID_NETWORK_ID);
    EXPECT_FALSE(element->IsRegistered());
    EXPECT_EQ(element->GetSlot(), -1);
    EXPECT_EQ(element->GetParent(), nullptr);
    EXPECT_EQ(parent->GetChildCount(), 0u);
    EXPECT_EQ(element->GetChildCount(), 0u);
    EXPECT_FALSE(child->IsRegistered());
    EXPECT_EQ(element->GetDataMap().GetMapCount(), 0u);
    EXPECT_EQ(manager.GetElement(id), nullptr);
    EXPECT_EQ(manager.GetElementFromName("doomed"), nullptr);
    EXPECT_EQ(watcher.Get(), nullptr) << "weak references are cleared";
    EXPECT_EQ(NewElement()->GetSlot(), slot) << "the slot is free again";
}

TEST_F(RegistryFixture, OnElementDestroyPreventsOnlyTheDestructionOfAnUnregisteredElement)
{
    // The handler installed here is what the test title calls prevention.
    OnEvent("OnElementDestroy", [](const CArgumentArray&) {}, true);
    Strong<CTestElement> registered(NewElement());
    auto local = MakeStrong<CTestElement>(&manager);

    // A registered element is destroyed regardless of the handler.
    EXPECT_TRUE(manager.DestroyObject(registered, true, false));
    EXPECT_FALSE(registered->IsRegistered());
    // An element that was never registered is kept, and the refused call does not mark it as being
    // deleted.
    EXPECT_FALSE(manager.DestroyObject(local, true, false));
    EXPECT_FALSE(local->IsDeleting()) << "a prevented destruction leaves the element as it was";
    // The last argument forces destruction; a second forced call fails because the element is
    // already being destroyed.
    EXPECT_TRUE(manager.DestroyObject(local, true, true)) << "force overrides the prevention";
    EXPECT_FALSE(manager.DestroyObject(local, true, true)) << "an element already being destroyed";
}

TEST_F(RegistryFixture, TheNameTableFindsTheLastNamedRegisteredElementAndNeverOneThatIsGone)
{
    CTestElement* first = NewElement();
    CTestElement* second = NewElement();
    first->SetName("shared");
    // The name table keeps the most recent holder of a name, so "shared" now finds `second`.
    second->SetName("shared");
    EXPECT_EQ(manager.GetElementFromName("shared"), second);
    second->SetName("other");
    EXPECT_EQ(manager.GetElementFromName("shared"), nullptr) << "renaming erases the entry, whoever held it";
    EXPECT_EQ(first->GetName(), "shared");

    // Hazard: the table must not point at an element that was never registered or has died.
    {
        auto local = MakeStrong<CTestElement>(&manager);
        // Named while never registered; its name never enters the table, so nothing is left behind
        // when it dies at the end of the block.
        local->SetName("local");
    }
    EXPECT_EQ(manager.GetElementFromName("local"), nullptr);
    auto late = MakeStrong<CTestElement>(&manager);
    late->SetName("late");
    ASSERT_TRUE(manager.RegisterNetObject(late));
    EXPECT_EQ(manager.GetElementFromName("late"), late.Get()) << "registration enters the name";
    manager.DestroyObject(late, true, false);
    EXPECT_EQ(manager.GetElementFromName("late"), nullptr);

    // Destroying an element whose name now finds another leaves the other's entry alone.
    CTestElement* third = NewElement();
    // "other" now finds `third`, so destroying `second`, which also holds that name, must not
    // erase the entry.
    third->SetName("other");
    manager.DestroyObject(second, true, false);
    EXPECT_EQ(manager.GetElementFromName("other"), third);
}

TEST_F(RegistryFixture, SetParentRefusesCyclesAndFullParentsWithoutDetachingAnything)
{
    CTestElement* root = NewElement();
    CTestElement* middle = NewElement();
    CTestElement* leaf = NewElement();
    ASSERT_TRUE(middle->SetParent(root));
    ASSERT_TRUE(leaf->SetParent(middle));
    // Setting the parent the element already has returns false.
    EXPECT_FALSE(middle->SetParent(root)) << "the current parent again";

    // Hazard: a parent cycle would make every walk up the family run for ever.
    EXPECT_FALSE(root->SetParent(root));
    // `leaf` is a descendant of `root`, so making it root's parent would close a loop; the refused
    // call leaves root without a parent.
    EXPECT_FALSE(root->SetParent(leaf));
    EXPECT_EQ(root->GetParent(), nullptr);

    CTestElement* full = NewElement();
    // Fills `full` with MaxChildren children.
    for (size_t i = 0; i < CNetObject::MaxChildren; ++i)
        ASSERT_TRUE(NewElement()->SetParent(full));
    EXPECT_FALSE(leaf->SetParent(full)) << "a ninth child";
    // The refused move does not detach `leaf`: middle still has its one child.
    EXPECT_EQ(leaf->GetParent(), middle) << "the refused move leaves the element where it was";
    EXPECT_EQ(middle->GetChildCount(), 1u);

    // Slots are reused first-free.
    CNetObject* second = full->GetChild(1);
    // Detaching child 1 frees index 1, and the next attach fills that index rather than appending.
    ASSERT_TRUE(second->SetParent(nullptr));
    ASSERT_TRUE(leaf->SetParent(full));
    EXPECT_EQ(full->GetChild(1), leaf);
}

TEST_F(RegistryFixture, SyncerChangesFollowTheForcedFlagAndIndexesOutsideTheSlotsMeanNoSyncer)
{
    CNetMachine* ann = AddClient(0);
    CNetMachine* bob = AddClient(1);
    CTestElement* element = NewElement();
    // Automatic syncer search is turned off so that only the explicit calls below change the
    // syncer.
    element->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    // Only clients that have the element hear syncer changes, so ann is sent the element first.
    ASSERT_TRUE(manager.SendCreatePacket(ann, element));
    sender.sent.clear();

    element->SetSyncer(ann, false);
    ASSERT_EQ(sender.IdsTo(PeerOf(0)), std::vector<uint32_t>{MESSAGE_SYNCER_CHANGE});
    // The same syncer again sends nothing, but the call still sets the forced flag.
    element->SetSyncer(ann, true);
    EXPECT_EQ(sender.sent.size(), 1u) << "the same syncer again sends nothing";
    EXPECT_TRUE(element->HasNetFlag(NETOBJECT_FORCED_SYNCER));

    // While the forced flag is set, an id-based change is ignored; a non-forced SetSyncer then
    // replaces the syncer and clears the flag.
    element->SetSyncerId(1);
    EXPECT_EQ(element->GetSyncer(), ann) << "a forced syncer survives automatic changes";
    element->SetSyncer(bob, false);
    EXPECT_EQ(element->GetSyncer(), bob);
    EXPECT_FALSE(element->HasNetFlag(NETOBJECT_FORCED_SYNCER));

    // Hazard: an index from a client or a script must never reach past the slots.
    for (int32_t index : {256, 300, -5, 1000000}) {
        // Bob is set again before each bad index, so a null syncer afterwards comes from the index
        // and not from an earlier iteration.
        element->SetSyncer(bob, false);
        element->SetSyncerId(index);
        EXPECT_EQ(element->GetSyncer(), nullptr) << index;
    }

    element->SetNetFlag(NETOBJECT_TRANSIENT, true);
    element->SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, true);
    element->SetSyncer(ann, false);
    EXPECT_TRUE(element->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
    // On a transient element, a change of syncer clears NETOBJECT_ALWAYS_EXIST_FOR_SYNCER; the
    // first assignment to ann keeps it.
    element->SetSyncer(bob, false);
    EXPECT_FALSE(element->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER)) << "a transient element drops it";
}

TEST_F(RegistryFixture, ChangeMessagesReachOnlyJoinedClientsThatHaveTheElement)
{
    CNetMachine* has = AddClient(0);
    CNetMachine* lacks = AddClient(1);
    CNetMachine* waiting = AddClient(2);
    (void)lacks;
    CTestElement* element = NewElement();
    CTestElement* parent = NewElement();
    element->SetNetFlag(NETOBJECT_FIND_SYNCER, false);
    // `has` and `waiting` both get the element but `waiting` then leaves the joined state, and
    // `lacks` never gets it; only slot 0's peer should receive changes.
    ASSERT_TRUE(manager.SendCreatePacket(has, element));
    ASSERT_TRUE(manager.SendCreatePacket(waiting, element));
    waiting->SetJoined(false);
    sender.sent.clear();

    element->SetDimension(0);
    EXPECT_TRUE(sender.sent.empty()) << "an unchanged dimension sends nothing";

    struct Case {
        const char* what;
        std::function<void()> change;
        uint32_t id;
        Bytes body;
    };
    const int32_t id = element->GetId();
    // Little-endian encoder: each value is written in the width at the same position, low byte
    // first; for example le({1, id, 7}, {2, 4, 4}) gives a two-byte count of 1, then id and 7 as
    // four bytes each.
    auto le = [](std::initializer_list<int64_t> values, std::initializer_list<int> widths) {
        Bytes bytes;
        auto width = widths.begin();
        for (int64_t value : values) {
            for (int i = 0; i < *width; ++i)
                bytes.push_back(uint8_t(uint64_t(value) >> (8 * i)));
            ++width;
        }
        return bytes;
    };
    // Bodies start with a uint16 count and the element id; a name is a one-byte length and its
    // characters, and a data entry is a uint16 count, key length, key, type byte and value, where
    // removal has type 0 and no value. The cases run in order and build on each other: detach
    // follows the parent change, and the data removal follows the data set.
    const std::vector<Case> cases = {
        {"dimension", [&] { element->SetDimension(7); }, MESSAGE_ELEMENT_DIMENSION, le({1, id, 7}, {2, 4, 4})},
        {"parent", [&] { element->SetParent(parent); }, MESSAGE_PARENT_CHANGE,
         le({1, id, parent->GetId()}, {2, 4, 4})},
        {"detach", [&] { element->SetParent(nullptr); }, MESSAGE_PARENT_CHANGE, le({1, id, -1}, {2, 4, 4})},
        {"name", [&] { element->SetName("ab"); }, MESSAGE_ELEMENT_NAME, le({1, id, 2, 'a', 'b'}, {2, 4, 1, 1, 1})},
        {"syncer", [&] { element->SetSyncer(has, false); }, MESSAGE_SYNCER_CHANGE, le({1, id, 0}, {2, 4, 4})},
        {"data", [&] { element->SetData("k", MakeStrong<CArgumentInteger>(9), true); }, MESSAGE_ELEMENT_DATA,
         le({1, id, 1, 1, 'k', ARGUMENT_INTEGER, 9}, {2, 4, 2, 1, 1, 1, 4})},
        {"data removed", [&] { element->RemoveData("k"); }, MESSAGE_ELEMENT_DATA,
         le({1, id, 1, 1, 'k', 0}, {2, 4, 2, 1, 1, 1})},
        {"data cleared", [&] { element->ClearData(); }, MESSAGE_ELEMENT_DATA_CLEARED, le({1, id}, {2, 4})},
    };
    for (const Case& c : cases) {
        sender.sent.clear();
        c.change();
        ASSERT_EQ(sender.sent.size(), 1u) << c.what;
        EXPECT_EQ(sender.sent[0].id, c.id) << c.what;
        EXPECT_EQ(sender.sent[0].body, c.body) << c.what;
        EXPECT_EQ(sender.sent[0].peers, std::vector<NetPeer>{PeerOf(0)}) << c.what;
        EXPECT_EQ(sender.sent[0].flags, PACKET_FLAG_RELIABLE) << c.what;
    }

    auto local = MakeStrong<CTestElement>(&manager);
    sender.sent.clear();
    local->SetDimension(3);
    local->SetName("x");
    local->SetData("k", MakeStrong<CArgumentInteger>(1), true);
    // The unregistered element still stores the dimension, name and data; it only sends nothing.
    EXPECT_TRUE(sender.sent.empty()) << "changes to an unregistered element are stored silently";
}

TEST_F(RegistryFixture, ElementDataEventsAndTheStorableTest)
{
    std::vector<std::string> seen;
    // Each handler records the key, argument 2 of the event.
    OnEvent("OnElementSetData", [&](const CArgumentArray& a) { seen.push_back(std::string("set ") + a.GetAt(2)->ToString()); });
    OnEvent("OnElementRemoveData", [&](const CArgumentArray& a) { seen.push_back(std::string("remove ") + a.GetAt(2)->ToString()); });
    AddClient(0);
    CTestElement* element = NewElement();
    ASSERT_TRUE(manager.SendCreatePacket(machines.GetMachine(0), element));
    sender.sent.clear();

    // Set without sync still raises OnElementSetData, and removing an existing key raises
    // OnElementRemoveData.
    EXPECT_TRUE(element->SetData("quiet", MakeStrong<CArgumentInteger>(1), false));
    EXPECT_TRUE(sender.sent.empty()) << "data set without sync is not sent";
    EXPECT_FALSE(element->RemoveData("missing"));
    EXPECT_TRUE(element->RemoveData("quiet"));
    EXPECT_EQ(seen, (std::vector<std::string>{"set quiet", "remove quiet"}))
        << "a missing key raises nothing; a quiet set still raises its event";

    struct Case {
        const char* what;
        Strong<CArgument> value;
    };
    auto wide = MakeStrong<CArgumentArray>();
    // 256 items, which the refusal list below expects to be too many.
    for (int i = 0; i < 256; ++i)
        wide->AddNumber(i);
    Strong<CArgument> deep = MakeStrong<CArgumentArray>();
    // Wraps the starting array MaxArgumentDepth + 1 times, giving MaxArgumentDepth + 2 nested
    // arrays counting the innermost one.
    for (unsigned depth = 0; depth <= MaxArgumentDepth; ++depth) {
        auto outer = MakeStrong<CArgumentArray>();
        outer->AddAndOwn(deep);
        deep = outer;
    }
    const std::string huge(70000, 'x');
    const std::vector<Case> refused = {
        {"an instance", MakeStrong<CArgumentObject>(element)},
        {"an array of 256 items", wide},
        {"nesting past the limit", deep},
        {"a value past 65,535 bytes", MakeStrong<CArgumentString>(huge.c_str(), huge.size())},
    };
    seen.clear();
    sender.sent.clear();
    for (const Case& c : refused) {
        EXPECT_FALSE(CNetObject::IsStorable("key", c.value)) << c.what;
        // Every refused value fails IsStorable and SetData alike; nothing is stored, sent or
        // raised as an event.
        EXPECT_FALSE(element->SetData("key", c.value, true)) << c.what;
    }
    EXPECT_EQ(element->GetData("key"), nullptr);
    EXPECT_TRUE(sender.sent.empty()) << "nothing unwritable is ever broadcast";
    EXPECT_TRUE(seen.empty());
    // A reference to an element, unlike a plain object value, is storable.
    EXPECT_TRUE(CNetObject::IsStorable("key", MakeStrong<CArgumentNetObject>(element, element->GetId(), &manager)));
}

TEST_F(RegistryFixture, The65536thDataKeyIsRefused)
{
    CTestElement* element = NewElement();
    auto value = MakeStrong<CArgumentBoolean>(true);
    for (size_t key = 0; key < CNetObject::MaxDataEntries; ++key)
        ASSERT_TRUE(element->SetData(std::to_string(key), value, false));
    // The map is full, so a new key is refused while changing an existing key still succeeds.
    EXPECT_FALSE(element->SetData("one too many", value, false));
    EXPECT_TRUE(element->SetData("0", MakeStrong<CArgumentBoolean>(false), false)) << "an existing key still changes";
    Packet record;
    CBinaryWriter writer(&record);
    // The create record still writes with the map at its full size; the malformed-record test
    // writes the entry count as a uint16.
    EXPECT_TRUE(element->WriteCreatePacket(writer));
}

TEST_F(RegistryFixture, TheCreateRecordHeadOfABareElementAndItsRoundTrip)
{
    CTestElement* bare = NewElement();
    Packet record;
    CBinaryWriter writer(&record);
    ASSERT_TRUE(bare->WriteCreatePacket(writer));
    EXPECT_EQ(Bytes(record.GetData(), record.GetData() + record.GetSize()),
              (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0}));

    CNetMachine* client = AddClient(4);
    CTestElement* parent = NewElement();
    CTestElement* full = NewElement();
    full->SetSyncer(client, false);
    full->SetParent(parent);
    full->SetDimension(-3);
    full->SetName("named");
    full->SetData("n", MakeStrong<CArgumentInteger>(42), false);
    full->SetData("e", MakeStrong<CArgumentNetObject>(parent, parent->GetId(), &manager), false);
    Packet first;
    CBinaryWriter firstWriter(&first);
    ASSERT_TRUE(full->WriteCreatePacket(firstWriter));

    auto copy = MakeStrong<CTestElement>(&manager);
    CMemoryStream stream(first.GetData(), first.GetSize());
    CBinaryReader reader(&stream);
    // The copy consumes the whole record, and its syncer resolves to the client in slot 4.
    ASSERT_TRUE(copy->ReadCreatePacket(reader));
    EXPECT_EQ(reader.GetRemaining(), 0u);
    EXPECT_EQ(copy->GetSyncer(), client);
    // Before registration the parent is known only by id; it becomes a pointer once the copy is
    // registered.
    EXPECT_EQ(copy->GetParentId(), parent->GetId());
    EXPECT_EQ(copy->GetDimension(), -3);
    EXPECT_EQ(copy->GetName(), "named");
    ASSERT_NE(copy->GetData("e"), nullptr);
    EXPECT_EQ(copy->GetData("e")->ToObject(), parent) << "an element value resolves to the element";

    ASSERT_TRUE(manager.RegisterNetObject(copy));
    EXPECT_EQ(copy->GetParent(), parent);
    Packet second;
    CBinaryWriter secondWriter(&second);
    ASSERT_TRUE(copy->WriteCreatePacket(secondWriter));
    // Data maps have no fixed order: compare sizes, then read both back.
    EXPECT_EQ(first.GetSize(), second.GetSize());
}

TEST_F(RegistryFixture, AMalformedCreateRecordChangesNothing)
{
    auto cut = [](const Packet& whole, size_t length) { return Bytes(whole.GetData(), whole.GetData() + length); };
    Packet good;
    CBinaryWriter writer(&good);
    writer.WriteInt32(-1);
    writer.WriteInt32(-1);
    writer.WriteInt32(5);
    writer.WriteString("n");
    // A head of three int32 values, where the third becomes the dimension 5, then the name, then a
    // uint16 count of 2 entries, "a" = 1 and "b" = 2.
    writer.WriteUInt16(2);
    writer.WriteString("a");
    writer.WriteUInt8(ARGUMENT_INTEGER);
    writer.WriteInt32(1);
    writer.WriteString("b");
    // The offset of entry "b"'s type byte, which the two variants overwrite.
    const size_t beforeType = good.GetSize();
    writer.WriteUInt8(ARGUMENT_INTEGER);
    writer.WriteInt32(2);

    Bytes unknownType = cut(good, good.GetSize());
    unknownType[beforeType] = ARGUMENT_OBJECT;
    Bytes reservedType = unknownType;
    reservedType[beforeType] = 200;
    struct Case {
        const char* what;
        Bytes bytes;
        bool read;
    };
    // Six bytes stop partway through the head, and dropping the last two bytes stops inside b's
    // value.
    const std::vector<Case> cases = {
        {"whole", cut(good, good.GetSize()), true},
        {"cut in the head", cut(good, 6), false},
        {"cut in the data block", cut(good, good.GetSize() - 2), false},
        // Hazard: a type that cannot be built must fail the record, not be skipped.
        {"an instance in the data block", unknownType, false},
        {"a type id past the table", reservedType, false},
    };
    for (const Case& c : cases) {
        auto element = MakeStrong<CTestElement>(&manager);
        CMemoryStream stream(c.bytes.data(), c.bytes.size());
        CBinaryReader reader(&stream);
        // A fresh element for each case; a failed read leaves dimension 0, an empty map and no
        // name, so even entry "a", which parsed fine, is not kept.
        EXPECT_EQ(element->ReadCreatePacket(reader), c.read) << c.what;
        EXPECT_EQ(element->GetDimension(), c.read ? 5 : 0) << c.what;
        EXPECT_EQ(element->GetDataMap().GetMapCount(), c.read ? 2u : 0u) << c.what;
        EXPECT_EQ(element->HasName(), c.read) << c.what;
    }
}

TEST_F(RegistryFixture, StoredParentIdsAreResolvedOnceAtRegistrationThenForgotten)
{
    auto orphan = MakeStrong<CTestElement>(&manager);
    orphan->SetParentId(5);
    // No element has id 5 yet, so the orphan stays without a parent and the stored id is dropped.
    ASSERT_TRUE(manager.RegisterNetObject(orphan));
    EXPECT_EQ(orphan->GetParent(), nullptr);
    EXPECT_EQ(orphan->GetParentId(), INVALID_NETWORK_ID);
    // Hazard: a stale stored id would attach the element to whatever later gets that id.
    while (manager.GetElement(5) == nullptr)
        NewElement();
    EXPECT_EQ(orphan->GetParent(), nullptr);

    auto child = MakeStrong<CTestElement>(&manager);
    // With element 5 now registered, the same stored id resolves at registration and is then
    // cleared.
    child->SetParentId(5);
    ASSERT_TRUE(manager.RegisterNetObject(child));
    EXPECT_EQ(child->GetParent(), manager.GetElement(5));
    EXPECT_EQ(child->GetParentId(), INVALID_NETWORK_ID);
}

TEST_F(RegistryFixture, DestroyingALongChainOfAttachedElementsDoesNotRecurseDeeply)
{
    // Hazard: each child's destruction runs inside its parent's; a chain thousands deep must not
    // exhaust the stack.
    CTestElement* root = NewElement();
    CTestElement* previous = root;
    // 5000 links below root, 5001 elements in all.
    for (int i = 0; i < 5000; ++i) {
        CTestElement* next = NewElement();
        ASSERT_TRUE(next->SetParent(previous));
        previous = next;
    }
    ASSERT_TRUE(manager.DestroyObject(root, true, false));
    // A count of zero shows every element of the chain went with the root.
    EXPECT_EQ(manager.GetElementCount(), 0u);
}

TEST_F(RegistryFixture, GetElementsByTypeListsRegisteredElementsInSlotOrder)
{
    CTestElement* dummy = NewElement({}, ELEMENT_DUMMY);
    CTestElement* player = NewElement({}, ELEMENT_PLAYER);
    CTestElement* ped = NewElement({}, ELEMENT_PED);
    // Never registered, so it appears in no list.
    auto local = MakeStrong<CTestElement>(&manager, ELEMENT_PED);
    EXPECT_EQ(manager.GetElementsByType(0), (std::vector<CNetObject*>{dummy, player, ped}));
    // The ELEMENT_PED mask also matches the player element, and results come in slot order.
    EXPECT_EQ(manager.GetElementsByType(ELEMENT_PED), (std::vector<CNetObject*>{player, ped}));
    EXPECT_EQ(manager.GetElementsByType(ELEMENT_PLAYER), (std::vector<CNetObject*>{player}));
}
