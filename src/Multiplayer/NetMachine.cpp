/*
 * Holds one machine's record: index, name, flags, game, peer, player object and a key-value data
 * map. It also sends the messages that keep other machines in step with that record. Messages
 * about the machine go to everyone through the manager and begin with WriteMachineHead. SendPlayer
 * tells only this machine which object is its own. Data changes are stored in m_pData and
 * broadcast only on the server side. Write serialises the whole record as flags, game, player id,
 * name and then the data block.
 */
#include "Multiplayer/NetMachine.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/NetSender.h"

#include <limits>

namespace Corvane3D {

namespace {

// Messages about one machine start with a machine count that is always 1.
void WriteMachineHead(CBinaryWriter& writer, int32_t index)
{
    writer.WriteUInt16(1);
    writer.WriteInt32(index);
}

} // namespace

CNetMachine::CNetMachine(CNetObjectMgr* manager) : m_pManager(manager), m_pData(MakeStrong<CArgumentMap>())
{
    // Default family until a real address is set.
    m_address.m_family = AF_INET;
    if (manager)
        SetReflectedClass(manager->GetClientClass());
}

CNetMachine::~CNetMachine()
{
    m_pData->Clear();
    m_pPlayer = nullptr;
}

uint8_t CNetMachine::GetFlags() const
{
    uint8_t flags = 0;
    if (m_bAdministrator)
        flags |= FlagAdministrator;
    if (m_bConsole)
        flags |= FlagConsole;
    return flags;
}

bool CNetMachine::SendPacket(const Packet& packet, ePacketPriority priority, ePacketFlags flags, uint8_t channel)
{
    // A console machine or one without a peer sends nothing and reports failure.
    if (m_bConsole || !m_peer || !m_pManager || !m_pManager->GetTransport())
        return false;
    return m_pManager->GetTransport()->SendPacket(m_peer, packet, priority, flags, channel);
}

CBaseObject* CNetMachine::GetPlayer()
{
    if (m_playerId == -1 || !m_pManager)
        return nullptr;
    // Looked up by id on each call, and the cached m_pPlayer is replaced with whatever the manager
    // resolves now.
    CBaseObject* player = m_pManager->ResolveNetObject(m_playerId);
    m_pPlayer = player;
    return player;
}

void CNetMachine::SetPlayer(CBaseObject* element)
{
    // Returns early only when nothing changes: the same non-null element, or null while the id is
    // already -1. A null call whose cached pointer has already gone but whose id is still set goes
    // on to clear the id and tell clients.
    if (element == m_pPlayer.Get() && (element || m_playerId == -1))
        return;
    m_pPlayer = element;
    m_playerId = element && m_pManager ? m_pManager->GetNetObjectId(element) : -1;
    // The player object takes the machine's name.
    if (element && m_pManager)
        m_pManager->SetNetObjectName(element, m_name);
    // Everyone learns which player id belongs to this machine index, then SendPlayer tells this
    // machine itself.
    if (m_pManager && m_pManager->IsServerSide()) {
        Packet packet(MESSAGE_CLIENT_PLAYER);
        CBinaryWriter writer(&packet);
        WriteMachineHead(writer, m_index);
        writer.WriteInt32(m_playerId);
        m_pManager->SendEveryonePacket(packet);
    }
    SendPlayer();
}

void CNetMachine::SendPlayer()
{
    if (!m_pManager || !m_pManager->IsServerSide() || !m_bJoined)
        return;
    CBaseObject* player = GetPlayer();
    // This machine hears the id only when the object was created for it; otherwise it gets -1.
    const int32_t id = player && m_pManager->IsCreatedFor(player, this) ? m_playerId : -1;
    Packet packet(MESSAGE_LOCAL_PLAYER);
    CBinaryWriter(&packet).WriteInt32(id);
    SendPacket(packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CNetMachine::SendUpdate()
{
    if (!m_pManager)
        return;
    Packet packet(MESSAGE_CLIENT_FLAGS);
    CBinaryWriter writer(&packet);
    WriteMachineHead(writer, m_index);
    writer.WriteUInt8(GetFlags());
    m_pManager->SendEveryonePacket(packet);
}

bool CNetMachine::BroadcastData(std::string_view key, const CArgument* value)
{
    if (!m_pManager || !m_pManager->IsServerSide())
        return false;
    Packet packet(MESSAGE_CLIENT_DATA);
    CBinaryWriter writer(&packet);
    WriteMachineHead(writer, m_index);
    // A count of 1, then key and type, as one entry of WriteDataBlock.
    writer.WriteUInt16(1);
    writer.WriteString(key);
    // A removal is sent as the nil type with no value bytes after it.
    const uint8_t type = value ? value->GetType() : uint8_t(ARGUMENT_NIL);
    writer.WriteUInt8(type);
    // A message cut short by a value that cannot be written is not sent at all.
    if (value && !value->Write(&packet))
        return false;
    return m_pManager->SendEveryonePacket(packet);
}

bool CNetMachine::SetData(std::string_view key, const CArgument* value, bool sync)
{
    // A missing or nil value removes the key instead of storing it.
    const bool removal = !value || value->GetType() == ARGUMENT_NIL;
    Strong<CArgument> stored;
    if (!removal) {
        // Only a value with a wire form can be stored: every client record carries it later.
        size_t size = 0;
        // The clone, not the caller's argument, is what is sent and stored.
        stored = value->Clone();
        if (!stored || !stored->GetSize(size))
            return false;
    }
    // Checked before anything is sent, so clients never hear of a value the server refused.
    if (sync)
        BroadcastData(key, removal ? nullptr : stored.Get());
    if (removal)
        m_pData->Remove(key);
    else
        m_pData->Set(key, std::move(stored));
    return true;
}

CArgument* CNetMachine::GetData(std::string_view key) const
{
    return m_pData->Get(key);
}

bool CNetMachine::RemoveData(std::string_view key)
{
    // An absent key sends nothing and returns false; a removal is always broadcast, with no sync
    // option.
    if (!m_pData->Remove(key))
        return false;
    BroadcastData(key, nullptr);
    return true;
}

void CNetMachine::ClearData()
{
    m_pData->Clear();
    if (!m_pManager)
        return;
    // Unlike the data broadcast, this message is sent whenever there is a manager, not only on the
    // server side.
    Packet packet(MESSAGE_CLIENT_DATA_CLEARED);
    CBinaryWriter writer(&packet);
    WriteMachineHead(writer, m_index);
    m_pManager->SendEveryonePacket(packet);
}

bool CNetMachine::WriteDataBlock(CBinaryWriter& writer, const CArgumentMap& data)
{
    const auto& entries = data.GetEntries();
    // The count is written as 16 bits. For example, 65536 entries would wrap to 0, so such a block
    // fails instead.
    if (entries.size() > std::numeric_limits<uint16_t>::max())
        return false;
    if (!writer.WriteUInt16(uint16_t(entries.size())))
        return false;
    for (const auto& [key, value] : entries) {
        // Stops at the first failed write, and the stream may already hold part of the block.
        if (!writer.WriteString(key) || !writer.WriteUInt8(value->GetType()) || !value->WritePayload(writer, 0))
            return false;
    }
    return true;
}

bool CNetMachine::Write(Stream* stream) const
{
    CBinaryWriter writer(stream);
    // The game value is written in 8 bits.
    if (!writer.WriteUInt8(GetFlags()) || !writer.WriteInt8(int8_t(m_game)) || !writer.WriteInt32(m_playerId))
        return false;
    return writer.WriteString(m_name) && WriteDataBlock(writer, *m_pData);
}

} // namespace Corvane3D
