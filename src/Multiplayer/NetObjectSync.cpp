// The sync relay and the clients' element messages: sync records in (message 4), released
// elements (12), syncer requests (31) and the streaming switch (33); sync records out (4).

#include "Multiplayer/NetObjectMgr.h"

#include "Engine/Assert.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"

#include <limits>

namespace Corvane3D {

namespace {

// Size (2), type (4) and id (4) come before a sync record's fields.
constexpr size_t RecordHeadSize = 2;
constexpr uint16_t MinimumRecordSize = 8;

} // namespace

bool CNetObjectMgr::GetSyncRecord(uint32_t slot, const uint8_t*& data, size_t& length)
{
    tSlot& entry = (*m_pSlots)[slot];
    if (entry.syncSerial != m_syncSerial) {
        entry.syncSerial = m_syncSerial;
        entry.syncLength = 0;
        m_recordScratch.Truncate();
        CBinaryWriter writer(&m_recordScratch);
        writer.WriteUInt16(0);
        CNetObject* element = entry.object.Get();
        const bool written = element && element->WriteIdentifier(writer) && element->WriteSyncPacket(writer);
        const size_t size = m_recordScratch.GetSize() - RecordHeadSize;
        if (written && size <= std::numeric_limits<uint16_t>::max()) {
            m_recordScratch.Seek(0, SEEK_ORIGIN_BEGIN);
            writer.WriteUInt16(uint16_t(size));
            entry.syncOffset = uint32_t(m_syncArena.size());
            entry.syncLength = uint32_t(m_recordScratch.GetSize());
            m_syncArena.insert(m_syncArena.end(), m_recordScratch.GetData(),
                               m_recordScratch.GetData() + m_recordScratch.GetSize());
        }
    }
    if (entry.syncLength == 0)
        return false;
    data = m_syncArena.data() + entry.syncOffset;
    length = entry.syncLength;
    return true;
}

void CNetObjectMgr::SendSyncMessage(CNetMachine* client, Packet& message, uint16_t count, ePacketPriority priority,
                                    ePacketFlags flags)
{
    message.Seek(PACKET_HEADER_SIZE, SEEK_ORIGIN_BEGIN);
    CBinaryWriter(&message).WriteUInt16(count);
    client->SendPacket(message, priority, flags, 1);
}

void CNetObjectMgr::SendSyncTo(CNetMachine* client, ePacketPriority priority, ePacketFlags flags)
{
    const int32_t index = client ? client->GetIndex() : -1;
    if (!m_bServerSide || index < 0 || size_t(index) >= CNetObject::MachineCount)
        return;
    Packet message(MESSAGE_ELEMENT_SYNC);
    message.WriteValue(uint16_t(0));
    uint16_t count = 0;
    (*m_pCreatedOn)[size_t(index)].ForEach([&](size_t slot) {
        CNetObject* element = (*m_pSlots)[slot].object.Get();
        if (!element || !element->HasNetFlag(NETOBJECT_SEND_SYNC) || !element->CanSendSync(client))
            return;
        const uint8_t* record = nullptr;
        size_t length = 0;
        if (!GetSyncRecord(uint32_t(slot), record, length))
            return;
        // Each message fits one datagram and carries its own count: a lost datagram costs only
        // its own records. An overloaded link defers passes (SyncPass) instead of queueing them.
        if (count > 0 && message.GetSize() + length > SyncMessageBudget) {
            SendSyncMessage(client, message, count, priority, flags);
            message.Truncate();
            message.Write(&PACKET_HEADER_MAGIC, sizeof PACKET_HEADER_MAGIC);
            const uint32_t id = MESSAGE_ELEMENT_SYNC;
            message.Write(&id, sizeof id);
            message.WriteValue(uint16_t(0));
            count = 0;
        }
        message.Seek(0, SEEK_ORIGIN_END);
        message.Write(record, length);
        ++count;
        element->SetSyncPendingFor(index, false);
    });
    if (count > 0)
        SendSyncMessage(client, message, count, priority, flags);
}

void CNetObjectMgr::SendSync(CNetMachine* client, ePacketPriority priority, ePacketFlags flags)
{
    // Records are written afresh: anything may have changed since the last pass.
    ++m_syncSerial;
    m_syncArena.clear();
    SendSyncTo(client, priority, flags);
}

bool CNetObjectMgr::IsSyncLinkFree(CNetMachine* client)
{
    return !m_pTransport || m_pTransport->GetQueuedUnreliableCount(client->GetPeer()) == 0;
}

void CNetObjectMgr::SyncPass(ePacketPriority priority, ePacketFlags flags)
{
    if (!m_pMachines)
        return;
    ++m_syncSerial;
    m_syncArena.clear();
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        CNetMachine* client = m_pMachines->GetMachine(index);
        if (!client || !client->IsJoined() || client->IsConsole())
            continue;
        // Back-pressure: a client whose earlier unreliable sync still waits to leave is served
        // once it has left, with the records of then, rather than queueing this pass behind it.
        // Its queue never holds more than one pass, and it loses nothing but stale positions
        // (its records stay pending). Reliable sync is never held back.
        NetPeer& deferred = m_syncDeferred[size_t(index)];
        if (!(flags & PACKET_FLAG_RELIABLE) && !IsSyncLinkFree(client)) {
            if (deferred != client->GetPeer()) {
                deferred = client->GetPeer();
                ++m_syncDeferredCount;
            }
            continue;
        }
        deferred = NetPeer{};
        SendSyncTo(client, priority, flags);
    }
}

void CNetObjectMgr::ServeDeferredSync(ePacketPriority priority, ePacketFlags flags)
{
    if (!m_pMachines || m_syncDeferredCount == 0)
        return;
    bool fresh = false;
    size_t waiting = 0;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        NetPeer& deferred = m_syncDeferred[size_t(index)];
        if (!deferred)
            continue;
        CNetMachine* client = m_pMachines->GetMachine(index);
        if (!client || !client->IsJoined() || client->IsConsole() || client->GetPeer() != deferred) {
            deferred = NetPeer{};
            continue;
        }
        if (!(flags & PACKET_FLAG_RELIABLE) && !IsSyncLinkFree(client)) {
            ++waiting;
            continue;
        }
        deferred = NetPeer{};
        // Records are written afresh, once for every client served in this frame.
        if (!fresh) {
            ++m_syncSerial;
            m_syncArena.clear();
            fresh = true;
        }
        SendSyncTo(client, priority, flags);
    }
    m_syncDeferredCount = waiting;
}

void CNetObjectMgr::HandleElementSync(CNetMachine* sender, CBinaryReader& body)
{
    const int32_t index = sender ? sender->GetIndex() : -1;
    uint16_t count = 0;
    if (!sender || !body.ReadUInt16(count))
        return;
    Strong<CNetMachine> held(sender);
    for (uint16_t record = 0; record < count; ++record) {
        uint16_t size = 0;
        if (!body.ReadUInt16(size) || size < MinimumRecordSize)
            return;
        // A record that claims more than the message holds ends the message.
        if (size > body.GetRemaining())
            return;
        // The record is read from a window of exactly its size: reading past it fails instead of
        // taking the next record's bytes, and whatever the element reads, the next record starts
        // where the size says.
        m_syncWindow.resize(size);
        if (!body.Read(m_syncWindow.data(), size))
            return;
        CMemoryStream window(m_syncWindow.data(), size);
        CBinaryReader reader(&window);
        int32_t type = 0;
        int32_t id = INVALID_NETWORK_ID;
        reader.ReadInt32(type);
        reader.ReadInt32(id);
        CNetObject* found = id >= 0 ? GetElement(id) : nullptr;
        // Only the element's syncer speaks for it: a client cannot move what another syncs.
        if (!found || !found->IsRegistered() || found->IsDeleting() || found->GetSyncer() != sender)
            continue;
        Strong<CNetObject> element(found);
        const bool whole = element->ReadSyncPacket(reader) && reader.GetRemaining() == 0;
        if (!whole) {
            if (AreAssertionsEnabled())
                ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "Read == usSize");
            continue;
        }
        element->SetSyncPendingForAll();
        // Reading may have run scripts that disconnected the sender.
        if (!IsClientInSlot(sender, index))
            return;
    }
}

void CNetObjectMgr::HandleElementsReleased(CNetMachine* sender, CBinaryReader& body)
{
    const int32_t index = sender ? sender->GetIndex() : -1;
    uint16_t count = 0;
    if (!sender || index < 0 || size_t(index) >= CNetObject::MachineCount || !body.ReadUInt16(count))
        return;
    Strong<CNetMachine> held(sender);
    for (uint16_t entry = 0; entry < count; ++entry) {
        int32_t id = INVALID_NETWORK_ID;
        if (!body.ReadInt32(id))
            return;
        CNetObject* found = id >= 0 ? GetElement(id) : nullptr;
        // A client releases only what it has, and never its own player.
        if (!found || !found->IsRegistered() || !found->IsCreatedFor(index) || id == sender->GetPlayerId())
            continue;
        Strong<CNetObject> element(found);
        LetGo(element, index);
        if (element->GetSyncer() == sender && element->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER))
            DestroyObject(element, true, false);
        else if (element->HasNetFlag(NETOBJECT_TRANSIENT) && element->GetOwnerIndex() == -1)
            DestroyObject(element, true, false);
        // The remaining ids are handled too, unless a script reacting to a destruction let the
        // sender go.
        if (!IsClientInSlot(sender, index))
            return;
    }
}

void CNetObjectMgr::HandleSyncerRequest(CNetMachine* sender, CBinaryReader& body)
{
    int32_t id = INVALID_NETWORK_ID;
    if (!sender || !body.ReadInt32(id) || id < 0)
        return;
    CNetObject* element = GetElement(id);
    // Honoured only for an element the client has.
    if (!element || !element->IsRegistered() || !element->IsCreatedFor(sender))
        return;
    if (element->CanBeSyncer(sender) && !element->HasNetFlag(NETOBJECT_FORCED_SYNCER))
        element->SetSyncer(sender, false);
}

void CNetObjectMgr::HandleStreamingSwitch(CNetMachine* sender, CBinaryReader& body)
{
    if (!sender)
        return;
    uint8_t enabled = 0;
    const bool present = body.ReadUInt8(enabled);
    sender->SetStreamingEnabled(present && enabled != 0);
}

} // namespace Corvane3D
