// The connection lifecycle of a client: the new peer, the message handlers with their gates, the
// join request with its checks in a fixed order, acceptance, client ready, quit and departure.

#include "BaseServer.h"

#include "GameList.h"

#include "Engine/Context.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneStream.h"
#include "Engine/OS.h"
#include "Engine/Password.h"
#include "Multiplayer/DisconnectReason.h"
#include "Multiplayer/MessageIds.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Corvane3D;

namespace {

// Clients must send exactly this network version.
constexpr uint32_t NetworkVersion = 0;
constexpr uint16_t MaxNicknameLength = 31;
// Address texts of connecting peers are at most this long (terminator included).
constexpr size_t AddressTextSize = 128;

// The four parts compare as unsigned numbers, the first most significant; equal is enough.
bool IsBelowMinimum(const uint32_t (&version)[4], const uint32_t (&minimum)[4])
{
    return std::lexicographical_compare(version, version + 4, minimum, minimum + 4);
}

// A nickname is shown in every log line and on every client: it must not be able to carry
// control characters (a line feed forging a log line, a terminal escape) or end early at a NUL.
bool IsValidNickname(const std::string& nickname)
{
    if (nickname.empty() || nickname[0] == '\0')
        return false;
    return std::none_of(nickname.begin(), nickname.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace

bool CBaseServer::IsConsoleClient(CNetMachine* client) const
{
    return client == nullptr || (client == m_pConsoleClient.Get() && client->IsConsole());
}

size_t CBaseServer::GetJoinedPlayerCount() const
{
    size_t joined = 0;
    for (int32_t index = 0; index < CNetMachines::ConsoleSlot; ++index) {
        const CNetMachine* client = m_machines.GetMachine(index);
        if (client && client->IsJoined() && !client->IsConsole())
            ++joined;
    }
    return joined;
}

Strong<CNetMachine> CBaseServer::NewMachine(CNetObjectMgr* manager)
{
    return MakeStrong<CNetMachine>(manager);
}

void CBaseServer::CreateConsoleClient()
{
    Strong<CNetMachine> console = NewMachine(m_pManager.get());
    console->SetGameName(m_settings.m_game);
    console->SetGame(m_settings.m_gameId);
    console->SetIndex(CNetMachines::ConsoleSlot);
    console->SetAdministrator(true);
    console->SetConsole(true);
    console->SetName("Console");
    m_pConsoleClient = console;
    m_machines.SetMachine(CNetMachines::ConsoleSlot, console);
    m_machines.SetOurMachineIndex(CNetMachines::ConsoleSlot);
}

void CBaseServer::RegisterMessageHandlers()
{
    // Only a peer without a client asks to join; a refused peer never gets one, and nothing it
    // sends before it is gone is handled.
    m_messages.Register(MESSAGE_JOIN_REQUEST, eMessageGate::PEER_WITHOUT_CLIENT,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            HandleJoinRequest(message.peer, body);
                        });
    m_messages.Register(MESSAGE_CLIENT_READY, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader&) { HandleClientReady(message.client); });
    m_messages.Register(MESSAGE_QUIT, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            HandleQuit(message.client, body);
                        });
    RegisterChatMessageHandlers();
    RegisterScriptEventMessageHandlers();
    // The element messages have one implementation each, in the element manager.
    m_messages.Register(MESSAGE_ELEMENT_SYNC, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            if (!m_pManager)
                                return;
                            m_pManager->HandleElementSync(message.client, body);
                            // Replay answers every sync message with the sync the sender should get.
                            if (m_settings.m_syncMethod == SYNC_METHOD_REPLAY && IsInSlot(message.client))
                                m_pManager->SendSync(message.client, m_settings.m_syncPacketPriority,
                                                     ePacketFlags(m_settings.m_syncPacketFlags));
                        });
    m_messages.Register(MESSAGE_DELETE_ELEMENTS, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            if (m_pManager)
                                m_pManager->HandleElementsReleased(message.client, body);
                        });
    m_messages.Register(MESSAGE_SYNCER_REQUEST, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            if (m_pManager)
                                m_pManager->HandleSyncerRequest(message.client, body);
                        });
    m_messages.Register(MESSAGE_STREAMING_SWITCH, eMessageGate::ANTICHEAT_PASSED,
                        [this](const tNetMessage& message, CBinaryReader& body) {
                            if (m_pManager)
                                m_pManager->HandleStreamingSwitch(message.client, body);
                        });
}

uint64_t CBaseServer::GetTimerMilliseconds() const
{
    const uint64_t frequency = m_pFrameTimer->GetCounterFrequency();
    const uint64_t counter = m_pFrameTimer->GetCounter();
    return frequency ? counter / frequency * 1000 + counter % frequency * 1000 / frequency : 0;
}

void CBaseServer::DropIdlePeers()
{
    if (m_waitingPeers.empty())
        return;
    const uint64_t now = GetTimerMilliseconds();
    std::vector<NetPeer> expired;
    for (const auto& [peer, since] : m_waitingPeers) {
        if (now - since >= JoinRequestTimeoutMs)
            expired.push_back(peer);
    }
    for (NetPeer peer : expired) {
        m_waitingPeers.erase(peer);
        CIPAddress address;
        char text[AddressTextSize] = "unknown";
        if (!GetAddressText(peer, address, text, sizeof text))
            std::snprintf(text, sizeof text, "unknown");
        Say(LOG_WARN, "CONNECT: %s revoked connection [%s]", text, "NO JOIN REQUEST");
        RefusePeer(peer, DISCONNECT_TIMEOUT);
    }
}

void CBaseServer::ProcessPacket(NetPeer peer, uint32_t id, CBinaryReader& body)
{
    // Looked up once per message, whichever gate and handler it meets.
    CNetMachine* client = m_machines.GetMachineFromPeer(peer);
    const tNetMessage message{peer, client, id, GetSender()};
    const bool refusedPeer = m_refusedPeers.count(peer) > 0;
    const eMessageGate gate = m_messages.GetGate(id).value_or(eMessageGate::ANTICHEAT_PASSED);
    if (CNetMessageTable::Passes(gate, client, refusedPeer)) {
        Stream* stream = body.GetStream();
        const uint64_t start = stream ? stream->Tell() : 0;
        Strong<CNetMachine> held(client);
        OfferMessage(message, body);
        // A message that took the sender away (or its slot) goes no further.
        if (client && !IsInSlot(client))
            return;
        if (stream)
            stream->Seek(int64_t(start), SEEK_ORIGIN_BEGIN);
    }
    m_messages.Dispatch(message, refusedPeer, body);
}

bool CBaseServer::GetAddressText(NetPeer peer, CIPAddress& address, char* text, size_t size)
{
    return GetSender().GetPeerIP(peer, address) && address.ToString(text, size, false) && text[0] != '\0';
}

bool CBaseServer::IsInSlot(const CNetMachine* client) const
{
    return client && m_machines.GetMachine(client->GetIndex()) == client;
}

void CBaseServer::RefusePeer(NetPeer peer, uint32_t reason)
{
    m_refusedPeers.insert(peer);
    GetSender().DisconnectPeer(peer, reason);
}

bool CBaseServer::OnPlayerConnect(NetPeer peer)
{
    CIPAddress address;
    char text[AddressTextSize];
    if (!GetAddressText(peer, address, text, sizeof text)) {
        RefusePeer(peer, DISCONNECT_FAILED);
        return false;
    }
    Say(LOG_INFO, "CONNECT: %s is attempting to connect", text);

    CArgumentArray arguments;
    arguments.AddString(text);
    bool prevented = false;
    TriggerCancellableEvent("OnPlayerConnect", arguments, prevented);
    if (!prevented) {
        m_waitingPeers[peer] = GetTimerMilliseconds();
        return true;
    }
    // A script that cancels the connect means to keep the peer out.
    Say(LOG_WARN, "CONNECT: %s revoked connection [%s]", text, "REFUSED BY SCRIPT");
    RefusePeer(peer, DISCONNECT_KICKED);
    return false;
}

bool CBaseServer::CheckPassword(const std::string& address, const std::string& password)
{
    if (!m_settings.m_password.IsSet())
        return true;
    // Over the limit the attempt counts as wrong without running bcrypt.
    if (!m_passwordThrottle.TryTake(address, OS::GetTicks64()))
        return false;
    return VerifyPassword(password.c_str(), m_settings.m_password);
}

bool CBaseServer::IsNicknameInUse(const std::string& nickname) const
{
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        const CNetMachine* client = m_machines.GetMachine(index);
        if (client && strcasecmp(client->GetName().c_str(), nickname.c_str()) == 0)
            return true;
    }
    return false;
}

// Each check refuses with its own reason; a request that ends early is refused by the check
// that meets the first missing field.
void CBaseServer::HandleJoinRequest(NetPeer peer, CBinaryReader& reader)
{
    m_waitingPeers.erase(peer);
    CIPAddress address;
    char text[AddressTextSize];
    if (!GetAddressText(peer, address, text, sizeof text)) {
        RefusePeer(peer, DISCONNECT_FAILED);
        return;
    }
    auto refuse = [this, peer](const char* subject, const char* cause, uint32_t reason) {
        Say(LOG_WARN, "CONNECT: %s revoked connection [%s]", subject, cause);
        RefusePeer(peer, reason);
    };

    if (m_banList.IsBanned(text))
        return refuse(text, "BANNED", DISCONNECT_BANNED);

    uint32_t networkVersion = 0;
    if (!reader.ReadUInt32(networkVersion))
        return refuse(text, "UNSUPPORTED CLIENT", DISCONNECT_UNSUPPORTEDCLIENT);
    if (networkVersion != NetworkVersion) {
        Say(LOG_WARN, "CONNECT: %s (%d) revoked connection [UNSUPPORTED CLIENT]", text, int(networkVersion));
        RefusePeer(peer, DISCONNECT_UNSUPPORTEDCLIENT);
        return;
    }

    uint32_t version[4] = {};
    if (!reader.ReadUInt32(version, 4) || IsBelowMinimum(version, m_settings.m_minClientVersion))
        return refuse(text, "UNSUPPORTED CLIENT", DISCONNECT_UNSUPPORTEDCLIENT);

    std::string password;
    if (!reader.ReadString(password) || !CheckPassword(text, password))
        return refuse(text, "WRONG PASSWORD", DISCONNECT_WRONGPASSWORD);

    uint16_t nameLength = 0;
    if (!reader.ReadUInt16(nameLength) || nameLength == 0 || nameLength > MaxNicknameLength)
        return refuse(text, "INVALID NICKNAME", DISCONNECT_INVALIDNICKNAME);
    std::string nickname(nameLength, '\0');
    if (!reader.Read(nickname.data(), nameLength) || !IsValidNickname(nickname))
        return refuse(text, "INVALID NICKNAME", DISCONNECT_INVALIDNICKNAME);

    uint8_t game = 0;
    if (!reader.ReadUInt8(game) || int(game) != m_settings.m_gameId)
        return refuse(nickname.c_str(), "WRONG GAME", DISCONNECT_UNSUPPORTEDENGINE);

    if (!m_settings.m_duplicateNames && IsNicknameInUse(nickname))
        return refuse(nickname.c_str(), "NICKNAME IN USE", DISCONNECT_NICKNAMEINUSE);

    const int32_t slot = m_machines.FindFreeClientSlot();
    if (m_playerCount >= size_t(std::max(m_settings.m_maxPlayers, 0)) || slot < 0)
        return refuse(nickname.c_str(), "SERVER FULL", DISCONNECT_FULL);

    AcceptClient(peer, address, nickname, game, slot);
}

void CBaseServer::AcceptClient(NetPeer peer, const CIPAddress& address, const std::string& nickname, int game,
                               int32_t slot)
{
    Strong<CNetMachine> client = NewMachine(m_pManager.get());
    client->SetPeer(peer);
    client->SetGameName(GetGameText(game));
    client->SetGame(game);
    client->SetIndex(slot);
    client->SetAddress(address);
    client->SetName(nickname);
    client->SetStreamingEnabled(false);
    m_machines.SetMachine(slot, client);
    ++m_playerCount;
    // Nothing of the slot's earlier client's chat rate carries over.
    m_chatThrottle.Reset(slot, GetTimeMs());
    if (m_pListing)
        m_pListing->SendClientJoined(uint32_t(slot), nickname, client->GetGameName());

    CArgumentArray arguments;
    arguments.AddObject(client);
    TriggerEvent("OnPlayerJoin", arguments);
    if (!IsInSlot(client))
        return;

    OnPlayerAccepted(client);
    if (!IsInSlot(client))
        return;
    SendCVars(peer);

    Packet accepted(MESSAGE_JOIN_ACCEPTED);
    CBinaryWriter writer(&accepted);
    writer.WriteInt32(slot);
    writer.WriteUInt16(m_settings.m_httpPort);
    writer.WriteString(m_settings.m_httpURL);
    writer.WriteUInt16(m_settings.m_syncInterval);
    writer.WriteUInt8(0);
    writer.WriteUInt8(uint8_t(m_settings.m_syncMethod));
    client->SendPacket(accepted, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);

    SendGameMode(client);
    SendServerName(client);

    // One message for everyone else, with the record written straight into it and handed to
    // the transport once for all of them; a record that cannot be written is not announced.
    Packet added(MESSAGE_CLIENT_ADDED);
    CBinaryWriter addedWriter(&added);
    if (addedWriter.WriteUInt16(1) && addedWriter.WriteInt32(slot) && client->Write(&added))
        m_pManager->SendPacketExcluding(added, client);

    // Every occupied slot, the console's and the client's own included, in slot order. Each
    // record is written apart first, so one that cannot be written is left out rather than cut
    // short; the count in front is filled in once it is known.
    Packet list(MESSAGE_CLIENT_LIST);
    CBinaryWriter listWriter(&list);
    listWriter.WriteUInt16(0);
    listWriter.WriteUInt16(uint16_t(std::clamp(m_settings.m_maxPlayers, 0, 0xFFFF)));
    Packet record;
    uint16_t count = 0;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        CNetMachine* listed = m_machines.GetMachine(index);
        if (!listed)
            continue;
        record.Truncate();
        if (!CBinaryWriter(&record).WriteInt32(index) || !listed->Write(&record))
            continue;
        listWriter.Write(record.GetData(), record.GetSize());
        ++count;
    }
    list.Seek(PACKET_HEADER_SIZE, SEEK_ORIGIN_BEGIN);
    listWriter.WriteUInt16(count);
    client->SendPacket(list, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CBaseServer::SendResourceList(CNetMachine* client)
{
    m_pResourceMgr->SendResourceList(client);
}

void CBaseServer::HandleClientReady(CNetMachine* client)
{
    // The join sequence runs once; a repeated "ready" would replay it.
    if (client->IsJoined())
        return;
    Strong<CNetMachine> held(client);
    client->SetJoined(true);
    client->SetStreamingEnabled(true);
    SendResourceList(client);
    OnPlayerJoined(client);
    if (!IsInSlot(client))
        return;

    CArgumentArray arguments;
    arguments.AddObject(client);
    TriggerEvent("OnPlayerJoined", arguments);
    if (!IsInSlot(client))
        return;

    client->SendPlayer();
    Packet complete(MESSAGE_JOIN_COMPLETE);
    client->SendPacket(complete, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CBaseServer::HandleQuit(CNetMachine* client, CBinaryReader& body)
{
    int32_t reason = DISCONNECT_GRACEFUL;
    body.ReadInt32(reason);
    DisconnectClient(client, uint32_t(reason));
}

void CBaseServer::DisconnectClient(CNetMachine* client, uint32_t reason)
{
    if (!client || client->IsConsole())
        return;
    Strong<CNetMachine> held(client);
    const NetPeer peer = client->GetPeer();
    if (!peer)
        return;
    OnPlayerDisconnect(peer, reason);
    // The transport's own disconnect event later finds no client and does nothing.
    GetSender().DisconnectPeer(peer, reason);
}

// Every reason empties the slot, 12 included: a slot kept for ever would shrink the server.
void CBaseServer::OnPlayerDisconnect(NetPeer peer, uint32_t reason)
{
    m_refusedPeers.erase(peer);
    m_waitingPeers.erase(peer);
    CNetMachine* found = m_machines.GetMachineFromPeer(peer);
    if (!found || found->IsDeparting())
        return;
    Strong<CNetMachine> client(found);
    client->SetDeparting(true);

    CArgumentArray arguments;
    arguments.AddObject(client);
    arguments.AddNumber(int32_t(reason));
    TriggerEvent("OnPlayerQuit", arguments);

    m_pManager->ReleaseMachine(client);
    if (CBaseObject* player = client->GetPlayer()) {
        Strong<CBaseObject> heldPlayer(player);
        m_pManager->DestroyObject(player);
    }
    client->SetPlayer(nullptr);

    if (m_playerCount > 0)
        --m_playerCount;
    const int32_t index = client->GetIndex();
    client->SetIndex(-1);
    // Nothing meant for this client may reach whoever the transport serves next.
    client->SetPeer(NetPeer{});
    m_machines.RemoveMachine(index);
    if (m_pListing)
        m_pListing->SendClientLeft(uint32_t(index));

    Packet removed(MESSAGE_CLIENT_REMOVED);
    CBinaryWriter writer(&removed);
    writer.WriteUInt16(1);
    writer.WriteInt32(index);
    m_pManager->SendEveryonePacket(removed);
}
