#pragma once
// Shared by the element tests: an element class with a position and a small sync record, a
// manager with the event table, clients with connections, and readers for element messages.

#include "MultiplayerTestSupport.h"

#include "Engine/LambdaFunction.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetObject.h"
#include "Scripting/EventHandlers.h"

#include <functional>
#include <optional>

namespace MultiplayerTest {

// An element with a position and a sync record of one Int32 and one Single.
class CTestElement : public CNetObject {
public:
    explicit CTestElement(CNetObjectMgr* manager, int32_t type = ELEMENT_DUMMY) : CNetObject(manager)
    {
        SetType(type);
    }

    bool SetPosition(const CVector3D& value) override
    {
        position = value;
        return true;
    }
    bool GetPosition(CVector3D& value) const override
    {
        if (!hasPosition)
            return false;
        value = position;
        return true;
    }

    bool WriteSyncPacket(CBinaryWriter& writer) override
    {
        ++syncWrites;
        return writer.WriteInt32(syncValue) && writer.WriteSingle(syncReal) && CNetObject::WriteSyncPacket(writer);
    }
    // Reads both fields first and applies them only when the record held exactly them.
    bool ReadSyncPacket(CBinaryReader& reader) override
    {
        int32_t value = 0;
        float real = 0.0f;
        if (!reader.ReadInt32(value) || !reader.ReadSingle(real) || !CNetObject::ReadSyncPacket(reader))
            return false;
        syncValue = value;
        syncReal = real;
        ++syncReads;
        return true;
    }
    bool CanExistForMachine(const CNetMachine* machine) const override
    {
        if (existsOnlyWith) {
            const CNetObject* other = GetManager()->GetElement(*existsOnlyWith);
            if (other && other != this)
                return other->IsCreatedFor(machine);
        }
        return CNetObject::CanExistForMachine(machine);
    }

    CVector3D position;
    bool hasPosition = true;
    int32_t syncValue = 0;
    float syncReal = 0.0f;
    int syncReads = 0;
    int syncWrites = 0;
    // Exists exactly where the element of that id is created, as a ped in a vehicle does.
    std::optional<int32_t> existsOnlyWith;
};

// A manager, an event table and up to 255 clients with connections (peer = slot + 100).
struct ElementFixture : ::testing::Test {
    ElementFixture()
    {
        context.SetConsole(nullptr);
        GGlobal.m_pContext = &context;
        manager.SetEventHandlers(&events);
        auto console = MakeStrong<CNetMachine>(&manager);
        console->SetIndex(CNetMachines::ConsoleSlot);
        console->SetConsole(true);
        console->SetName("Console");
        machines.SetMachine(CNetMachines::ConsoleSlot, console);
    }
    ~ElementFixture() override
    {
        manager.DestroyAllObjects();
        manager.SetEventHandlers(nullptr);
        machines.ReleaseAll();
        GGlobal.m_pContext = nullptr;
    }

    static NetPeer PeerOf(int32_t slot) { return NetPeer{uint64_t(slot) + 100}; }

    // A joined client with streaming on.
    CNetMachine* AddClient(int32_t slot, const char* name = "Client")
    {
        auto client = MakeStrong<CNetMachine>(&manager);
        client->SetIndex(slot);
        client->SetPeer(PeerOf(slot));
        client->SetName(name);
        client->SetJoined(true);
        machines.SetMachine(slot, client);
        return client.Get();
    }

    CTestElement* NewElement(CVector3D position = {}, int32_t type = ELEMENT_DUMMY)
    {
        auto element = MakeStrong<CTestElement>(&manager, type);
        element->position = position;
        EXPECT_TRUE(manager.RegisterNetObject(element));
        return element.Get();
    }

    // A player element for the client at that position, as a script's spawn would give it.
    CTestElement* GivePlayer(CNetMachine* client, CVector3D position = {})
    {
        CTestElement* player = NewElement(position, ELEMENT_PLAYER);
        client->SetPlayer(player);
        return player;
    }

    // Runs a handler (a C++ lambda) for an event; `prevent` makes it prevent the default.
    void OnEvent(const char* name, std::function<void(const CArgumentArray&)> body, bool prevent = false)
    {
        auto function = MakeStrong<CLambdaFunction>([body, prevent](const CArgumentArray& arguments, CReturnValue*) {
            if (prevent) {
                auto* event = dynamic_cast<EventHandlers::CCancellableEvent*>(arguments.GetAt(0)->ToObject());
                if (event)
                    event->PreventDefault();
            }
            body(arguments);
            return true;
        });
        events.GetEventType(name)->AddHandler(MakeStrong<EventHandlers::CScriptEventHandler>(function.Get()), nullptr);
    }

    // The ids in each message 11 or 12 sent to a client, in order.
    std::vector<std::vector<int32_t>> CreatedIds(NetPeer peer) const;
    std::vector<std::vector<int32_t>> DeletedIds(NetPeer peer) const;

    Context context;
    CScripting scripting;
    EventHandlers::CEventHandlers events{&scripting};
    CRecordingSender sender;
    CNetMachines machines;
    CNetObjectMgr manager{&scripting, &sender, &machines, true};
};

// The ids of the records of a message 11 body.
inline std::vector<int32_t> CreateRecordIds(const Bytes& body)
{
    std::vector<int32_t> ids;
    BodyReader reader(body);
    const uint16_t count = reader.Read<uint16_t>();
    for (uint16_t i = 0; i < count; ++i) {
        const uint16_t size = reader.Read<uint16_t>();
        Bytes record(size);
        EXPECT_TRUE(reader.reader.Read(record.data(), size));
        int32_t id = 0;
        std::memcpy(&id, record.data() + 4, 4);
        ids.push_back(id);
    }
    EXPECT_TRUE(reader.AtEnd());
    return ids;
}

inline std::vector<int32_t> DeleteIds(const Bytes& body)
{
    std::vector<int32_t> ids;
    BodyReader reader(body);
    const uint16_t count = reader.Read<uint16_t>();
    for (uint16_t i = 0; i < count; ++i)
        ids.push_back(reader.Read<int32_t>());
    EXPECT_TRUE(reader.AtEnd());
    return ids;
}

inline std::vector<std::vector<int32_t>> ElementFixture::CreatedIds(NetPeer peer) const
{
    std::vector<std::vector<int32_t>> messages;
    for (const auto& sent : sender.SentTo(peer)) {
        if (sent.id == MESSAGE_CREATE_ELEMENTS)
            messages.push_back(CreateRecordIds(sent.body));
    }
    return messages;
}

inline std::vector<std::vector<int32_t>> ElementFixture::DeletedIds(NetPeer peer) const
{
    std::vector<std::vector<int32_t>> messages;
    for (const auto& sent : sender.SentTo(peer)) {
        if (sent.id == MESSAGE_DELETE_ELEMENTS)
            messages.push_back(DeleteIds(sent.body));
    }
    return messages;
}

} // namespace MultiplayerTest
