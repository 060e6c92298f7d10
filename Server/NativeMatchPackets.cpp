// The game's own multiplayer match: the data its clients pass to one another through the server
// (133, 143), the host data (140 to 142), the match a client is in or asks for (138, 139, 152),
// the camera interior byte (151) and the network events the game adds (154).
//
// The relays and the host data exist only while native multiplayer is on, which it can be only
// for the game that has such a mode.

#include "RovaServer.h"

#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachines.h"

#include <array>
#include <vector>

using namespace Corvane3D;

namespace {

// The longest data one relay carries, in bytes.
constexpr uint16_t MaxNativeDataLength = 4096;
// The longest of the two byte blocks of a native event.
constexpr uint16_t MaxNativeEventBlock = 1024;

// The game's names of its network events, by event type.
constexpr const char* g_NativeEventNames[] = {
    "REQUEST_CONTROL_EVENT",
    "GIVE_CONTROL_EVENT",
    "OBJECT_ID_FREED_EVENT",
    "WEAPON_DAMAGE_EVENT",
    "REQUEST_PICKUP_EVENT",
    "GAME_CLOCK_AND_WEATHER_EVENT",
    "RESURRECT_PLAYER_EVENT",
    "RESURRECTED_LOCAL_PLAYER_EVENT",
    "GIVE_WEAPON_EVENT",
    "REMOVE_WEAPON_EVENT",
    "REMOVE_ALL_WEAPONS_EVENT",
    "VEHICLE_COMPONENT_CONTROL_EVENT",
    "REQUEST_FIRE_EVENT",
    "START_FIRE_EVENT",
    "REQUEST_EXPLOSION_EVENT",
    "START_EXPLOSION_EVENT",
    "START_PROJECTILE_EVENT",
    "SESSION_SETTINGS_CHANGED_EVENT",
    "ALTER_WANTED_LEVEL_EVENT",
    "CREATE_PICKUP_EVENT",
    "CHANGE_RADIO_STATION_EVENT",
    "UPDATE_GPS_EVENT",
    "RAGDOLL_REQUEST_EVENT",
    "MARK_AS_NO_LONGER_NEEDED_EVENT",
    "PLAYER_TAUNT_EVENT",
    "DOOR_BREAK_EVENT",
    "HOST_VARIABLES_VERIFY_EVENT",
};

// The game's client in a slot (0 to 255); null for an empty slot, the console and anything else.
CRovaClient* ClientInSlot(CRovaServer& server, uint16_t slot)
{
    if (slot > 255)
        return nullptr;
    auto* client = dynamic_cast<CRovaClient*>(server.GetMachines().GetMachine(slot));
    return client && !client->IsConsole() ? client : nullptr;
}

// Match episodes keep clients of different matches apart; a client in no match hears everyone.
bool MayRelay(const CRovaClient& from, const CRovaClient& to)
{
    return !from.IsInMatch() || !to.IsInMatch() || from.GetMatchEpisode() == to.GetMatchEpisode();
}

// 133 and 143: [UInt16 tag;] UInt16 target slot; UInt16 length (1 to 4096); the data. The target
// receives [tag;] the sender's slot, the length and exactly that many bytes: a message whose data
// is shorter than it says is dropped, and bytes beyond it are not passed on.
void HandleNativeData(CRovaServer& server, CRovaClient* sender, CBinaryReader& body, bool tagged)
{
    if (!server.GetSettings().m_ivNativeMultiplayer)
        return;
    uint16_t tag = 0;
    uint16_t slot = 0;
    uint16_t length = 0;
    if ((tagged && !body.ReadUInt16(tag)) || !body.ReadUInt16(slot) || !body.ReadUInt16(length))
        return;
    if (length == 0 || length > MaxNativeDataLength || length > body.GetRemaining())
        return;
    CRovaClient* target = ClientInSlot(server, slot);
    if (!target || !MayRelay(*sender, *target))
        return;
    std::vector<uint8_t> data;
    if (!body.Read(data, length))
        return;
    Packet packet(tagged ? MESSAGE_NATIVE_DATA_TAGGED : MESSAGE_NATIVE_DATA);
    CBinaryWriter writer(&packet);
    if (tagged)
        writer.WriteUInt16(tag);
    writer.WriteUInt16(uint16_t(sender->GetIndex()));
    writer.WriteUInt16(length);
    writer.Write(data.data(), data.size());
    target->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_UNSEQUENCED, 2);
}

// 138: Int8 episode, Int8 game mode.
void HandleMatchState(CRovaClient* sender, CBinaryReader& body)
{
    int8_t episode = 0;
    int8_t gameMode = 0;
    if (!body.ReadInt8(episode) || !body.ReadInt8(gameMode))
        return;
    sender->SetMatch(gameMode, episode);
}

// 139: UInt8 episode. Scripts may refuse the session; otherwise the client gets a quick match of
// the configured game mode (135) or only the episode to play (134).
void HandleMatchRequest(CRovaServer& server, CRovaClient* sender, CBinaryReader& body)
{
    uint8_t requested = 0;
    if (!body.ReadUInt8(requested))
        return;
    Strong<CNetMachine> held(sender);
    CArgumentArray arguments;
    arguments.AddObject(sender);
    arguments.AddNumber(int32_t(requested));
    bool prevented = false;
    server.TriggerCancellableEvent("OnRequestSession", arguments, prevented);
    if (prevented || sender->IsDeparting())
        return;
    const CServerSettings& settings = server.GetSettings();
    const int32_t episode = settings.m_ivEpisode == -1 ? int32_t(requested) : settings.m_ivEpisode;
    if (settings.m_ivGameMode != -1 && settings.m_ivNativeMultiplayer) {
        sender->QuickMatch(settings.m_ivGameMode, episode);
        return;
    }
    sender->SetMatch(-1, episode);
    Packet packet(MESSAGE_MATCH_EPISODE);
    CBinaryWriter(&packet).WriteInt32(episode);
    sender->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

// 140: UInt8 flags; with bit 0: UInt8 length n, then n bytes. Data cut short changes nothing.
void HandleHostData(CRovaServer& server, CRovaClient* sender, CBinaryReader& body)
{
    if (!server.GetSettings().m_ivNativeMultiplayer)
        return;
    uint8_t flags = 0;
    if (!body.ReadUInt8(flags))
        return;
    if ((flags & 1) == 0) {
        sender->ClearHostData();
        return;
    }
    uint8_t length = 0;
    std::array<uint8_t, CRovaClient::HostDataCapacity> data{};
    if (!body.ReadUInt8(length) || !body.Read(data.data(), length))
        return;
    sender->SetHostData(data.data(), length);
}

// 141: UInt16 slot. The sender learns that client's host data (142).
void HandleHostDataQuery(CRovaServer& server, CRovaClient* sender, CBinaryReader& body)
{
    if (!server.GetSettings().m_ivNativeMultiplayer)
        return;
    uint16_t slot = 0;
    if (!body.ReadUInt16(slot))
        return;
    const CRovaClient* host = ClientInSlot(server, slot);
    if (!host)
        return;
    Packet packet(MESSAGE_HOST_DATA_ANSWER);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(slot);
    writer.WriteUInt8(host->HasHostData() ? 1 : 0);
    if (host->HasHostData()) {
        writer.WriteUInt8(host->GetHostDataLength());
        writer.Write(host->GetHostData(), host->GetHostDataLength());
    }
    sender->SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

// 152: Int8 match number: the client is in a match, and the number is its episode.
void HandleMatchJoined(CRovaClient* sender, CBinaryReader& body)
{
    int8_t number = 0;
    if (!body.ReadInt8(number))
        return;
    sender->SetInMatch(true);
    sender->SetMatch(sender->GetMatchGameMode(), number);
}

// A native event's block: UInt16 length (at most 1024), then that many bytes.
bool ReadEventBlock(CBinaryReader& body, std::vector<uint8_t>& block)
{
    uint16_t length = 0;
    return body.ReadUInt16(length) && length <= MaxNativeEventBlock && body.Read(block, length);
}

void AddBlock(CArgumentArray& arguments, const std::vector<uint8_t>& block)
{
    if (block.empty())
        arguments.AddNull();
    else
        arguments.AddBytes(block.data(), block.size());
}

// 154: UInt8 event type (0 to 26) and two blocks, raised as "OnAddIVNetworkEvent".
void HandleNativeEvent(CRovaServer& server, CRovaClient* sender, CBinaryReader& body)
{
    uint8_t type = 0;
    std::vector<uint8_t> first;
    std::vector<uint8_t> second;
    if (!body.ReadUInt8(type) || type >= std::size(g_NativeEventNames) || !ReadEventBlock(body, first) ||
        !ReadEventBlock(body, second))
        return;
    CArgumentArray arguments;
    arguments.AddObject(sender);
    arguments.AddNumber(int32_t(type));
    arguments.AddString(g_NativeEventNames[type]);
    AddBlock(arguments, first);
    AddBlock(arguments, second);
    server.TriggerEvent("OnAddIVNetworkEvent", arguments);
}

} // namespace

void CRovaServer::RegisterNativeMatchMessageHandlers()
{
    // Every machine of this server is the game's client; the console never sends.
    auto handler = [this](void (*handle)(CRovaServer&, CRovaClient*, CBinaryReader&)) {
        return [this, handle](const tNetMessage& message, CBinaryReader& body) {
            if (auto* client = dynamic_cast<CRovaClient*>(message.client))
                handle(*this, client, body);
        };
    };
    CNetMessageTable& table = GetMessageHandlers();
    table.Register(MESSAGE_NATIVE_DATA, eMessageGate::ANTICHEAT_PASSED,
                   handler([](CRovaServer& server, CRovaClient* client, CBinaryReader& body) {
                       HandleNativeData(server, client, body, false);
                   }));
    table.Register(MESSAGE_NATIVE_DATA_TAGGED, eMessageGate::ANTICHEAT_PASSED,
                   handler([](CRovaServer& server, CRovaClient* client, CBinaryReader& body) {
                       HandleNativeData(server, client, body, true);
                   }));
    table.Register(MESSAGE_MATCH_STATE, eMessageGate::ANTICHEAT_PASSED,
                   handler([](CRovaServer&, CRovaClient* client, CBinaryReader& body) {
                       HandleMatchState(client, body);
                   }));
    table.Register(MESSAGE_MATCH_REQUEST, eMessageGate::ANTICHEAT_PASSED, handler(HandleMatchRequest));
    table.Register(MESSAGE_HOST_DATA, eMessageGate::ANTICHEAT_PASSED, handler(HandleHostData));
    table.Register(MESSAGE_HOST_DATA_QUERY, eMessageGate::ANTICHEAT_PASSED, handler(HandleHostDataQuery));
    table.Register(MESSAGE_STATE_BYTE, eMessageGate::ANTICHEAT_PASSED,
                   handler([](CRovaServer&, CRovaClient* client, CBinaryReader& body) {
                       uint8_t value = 0;
                       if (body.ReadUInt8(value))
                           client->SetStateByte(value);
                   }));
    table.Register(MESSAGE_MATCH_JOINED, eMessageGate::ANTICHEAT_PASSED,
                   handler([](CRovaServer&, CRovaClient* client, CBinaryReader& body) {
                       HandleMatchJoined(client, body);
                   }));
    table.Register(MESSAGE_NATIVE_EVENT, eMessageGate::ANTICHEAT_PASSED, handler(HandleNativeEvent));
}
