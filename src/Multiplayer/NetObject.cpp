/*
 * Holds the networked state of one element: id, name, parent and up to MaxChildren children,
 * dimension, syncer, one state byte per machine, and a keyed data map. A change made on a
 * registered element is announced to the clients it was created for. Each such packet starts with
 * a UInt16 count of 1 and the element id. Changes are also mirrored into the manager's tables
 * through EnterId/LeaveId, EnterName/EraseName, OnCreatedChanged and OnSyncerChanged. The manager
 * sets the slot and the registered flag; until then names and packets stay local.
 */
#include "Multiplayer/NetObject.h"

#include "Engine/Assert.h"
#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Engine/OS.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"
#include "Multiplayer/NetObjectMgr.h"
#include "Network/Packet.h"
#include "Scripting/Resource.h"

#include <cmath>
#include <limits>

namespace Corvane3D {

CNetObject::CNetObject(CNetObjectMgr* manager)
    : m_pManager(manager), m_streamOutDistance(std::numeric_limits<float>::infinity()),
      m_pData(MakeStrong<CArgumentMap>())
{
    // Every machine starts with only the EXISTS_FOR bit set. ResetMachineState and ClearExistsFor
    // return bytes to this same value.
    m_machineState.fill(MACHINE_STATE_EXISTS_FOR);
    if (manager)
        SetReflectedClass(manager->GetElementClass());
}

CNetObject::~CNetObject()
{
    // The manager holds every registered element, so these only fire for an element that was
    // given an id or a family by hand and then let go.
    if (m_id != INVALID_NETWORK_ID) {
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "GetId() == INVALID_NETWORK_ID");
        // LeaveId erases only an entry that still points here.
        if (m_pManager)
            m_pManager->LeaveId(this, m_id);
    }
    if (m_pParent) {
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "m_pParent == nullptr");
        DetachFromParent();
    }
    if (m_childCount != 0) {
        ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "m_Children.GetCount() == 0");
        // Children must not keep pointing at a parent that is gone.
        for (CNetObject*& child : m_children) {
            if (child)
                child->m_pParent = nullptr;
            child = nullptr;
        }
        m_childCount = 0;
    }
    // Drops the data without sending anything, as DiscardData does.
    m_pData->Clear();
}

CArgument* CNetObject::CreateArgument()
{
    return MakeStrong<CArgumentNetObject>(this, m_id, m_pManager).Detach();
}

// ---- Virtual operations ----

bool CNetObject::SetParent(CNetObject* parent)
{
    // Reattaching to the current parent returns false and sends nothing. So does passing null
    // while already detached.
    if (parent == m_pParent)
        return false;
    if (parent) {
        // Attaching under itself or a descendant would make a cycle that every walk up the
        // family would follow for ever.
        if (IsSelfOrAncestorOf(parent))
            return false;
        // Checked before anything is undone, so a refused move leaves the element where it was.
        if (parent->m_childCount >= MaxChildren)
            return false;
    }
    DetachFromParent();
    if (parent) {
        // With fewer than MaxChildren children counted, the first null slot is taken.
        for (CNetObject*& child : parent->m_children) {
            if (!child) {
                child = this;
                break;
            }
        }
        ++parent->m_childCount;
        m_pParent = parent;
    }
    // Also sent when detaching: a parent id of INVALID_NETWORK_ID tells clients the element has no
    // parent. Layout is count, element id, parent id.
    Packet packet(MESSAGE_PARENT_CHANGE);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(m_id);
    writer.WriteInt32(parent ? parent->GetId() : INVALID_NETWORK_ID);
    SendToClientsWithElement(packet);
    return true;
}

void CNetObject::Remove()
{
    if (m_pParent)
        SetParent(nullptr);
    for (size_t slot = 0; slot < MaxChildren; ++slot) {
        CNetObject* child = m_children[slot];
        if (!child)
            continue;
        // Held so the child stays alive through the checks below even if destroying it drops the
        // manager's reference.
        Strong<CNetObject> held(child);
        // A child that was destroyed or queued has already been detached. A child with no manager,
        // or one that refused destruction, still points here and is detached by hand.
        if ((!m_pManager || !m_pManager->DestroyChild(child)) && child->m_pParent == this)
            child->SetParent(nullptr);
    }
    // Erases the name only if the table still maps it to this element.
    if (m_name && m_pManager)
        m_pManager->EraseName(*m_name, this);
}

bool CNetObject::ReadCreatePacket(CBinaryReader& reader)
{
    // Read order matches WriteCreatePacket: syncer index, parent id, dimension, name, then the
    // data block.
    int32_t syncer = -1;
    int32_t parentId = INVALID_NETWORK_ID;
    int32_t dimension = 0;
    std::string name;
    if (!reader.ReadInt32(syncer) || !reader.ReadInt32(parentId) || !reader.ReadInt32(dimension) ||
        !reader.ReadString(name))
        return false;
    // Without a manager there is no reader for the data block, so the whole packet fails.
    Strong<CArgumentMap> data = m_pManager ? m_pManager->ReadData(reader) : nullptr;
    if (!data)
        return false;
    // Has no effect while a forced syncer is set.
    SetSyncerId(syncer);
    // Only stored here; RegisterNetObject resolves it once and then clears it.
    m_parentId = parentId;
    m_dimension = dimension;
    // An empty name on the wire means no name, matching what GetName returns for an unnamed
    // element.
    if (name.empty())
        ClearName();
    else
        SetName(std::string_view(name));
    // Entries are merged into the existing data; keys absent from the packet keep their values.
    for (const auto& [key, value] : data->GetEntries())
        m_pData->Set(key, value);
    return true;
}

bool CNetObject::ReadSyncPacket(CBinaryReader& reader)
{
    // The base element carries no sync payload, so any leftover byte rejects the packet.
    if (reader.GetRemaining() != 0)
        return false;
    m_lastActivity = OS::GetTicks();
    return true;
}

bool CNetObject::WriteCreatePacket(CBinaryWriter& writer)
{
    const std::string& name = GetName();
    // The parent id written comes from the live parent, not from the stored parent id.
    if (!writer.WriteInt32(GetSyncerId()) || !writer.WriteInt32(m_pParent ? m_pParent->GetId() : INVALID_NETWORK_ID) ||
        !writer.WriteInt32(m_dimension) || !writer.WriteString(name))
        return false;
    if (!m_pManager || !m_pManager->WriteData(writer, *m_pData))
        return false;
    m_lastActivity = OS::GetTicks();
    return true;
}

bool CNetObject::WriteSyncPacket(CBinaryWriter&)
{
    m_lastActivity = OS::GetTicks();
    return true;
}

bool CNetObject::CanBeDeleted() const
{
    return true;
}

bool CNetObject::CanSendSync() const
{
    // Needs both SEND_SYNC and NETWORKED. ONLY_SYNC_IF_DETACHED then blocks syncing whenever a
    // parent is set.
    if (!HasNetFlag(NETOBJECT_SEND_SYNC) || !HasNetFlag(NETOBJECT_NETWORKED))
        return false;
    return !(HasNetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED) && m_pParent);
}

bool CNetObject::CanSendSync(const CNetMachine* machine) const
{
    if (!HasNetFlag(NETOBJECT_SEND_SYNC) || !HasNetFlag(NETOBJECT_NETWORKED))
        return false;
    // When attached, only a machine that already has the parent created is blocked. The syncer
    // never receives its own sync, and with no syncer nothing is sent.
    if (m_pParent && HasNetFlag(NETOBJECT_ONLY_SYNC_IF_DETACHED) && m_pParent->IsCreatedFor(machine))
        return false;
    const CNetMachine* syncer = GetSyncer();
    return syncer && syncer != machine;
}

bool CNetObject::CanBeSyncer(const CNetMachine*) const
{
    return HasNetFlag(NETOBJECT_NETWORKED);
}

bool CNetObject::CanExistForMachine(const CNetMachine* machine) const
{
    if (!HasNetFlag(NETOBJECT_NETWORKED) || !machine)
        return false;
    // Needs the EXISTS_FOR bit for that machine's index and the DEFAULT_EXISTANCE flag.
    return ExistsFor(machine->GetIndex()) && HasNetFlag(NETOBJECT_DEFAULT_EXISTANCE);
}

bool CNetObject::SetPosition(const CVector3D&)
{
    return false;
}

bool CNetObject::GetPosition(CVector3D&) const
{
    return false;
}

bool CNetObject::SetRotation(const CVector3D&)
{
    return false;
}

bool CNetObject::GetRotation(CVector3D&) const
{
    return false;
}

void CNetObject::OnCreated() {}

void CNetObject::CreateNetSyncData() {}

void CNetObject::CreateNetBlender() {}

// ---- Identity ----

void CNetObject::SetId(int32_t id)
{
    // Leaves the old id before entering the new one, so the table never maps both. Passing
    // INVALID_NETWORK_ID only removes.
    if (m_pManager && m_id != INVALID_NETWORK_ID)
        m_pManager->LeaveId(this, m_id);
    m_id = id;
    if (m_pManager && id != INVALID_NETWORK_ID)
        m_pManager->EnterId(this, id);
}

CResource* CNetObject::GetResource() const
{
    return static_cast<CResource*>(m_pResource.Get());
}

void CNetObject::SetResource(CResource* resource)
{
    m_pResource = resource;
}

// ---- Flags and per-client state ----

void CNetObject::SetNetFlag(uint16_t flag, bool set)
{
    // For example, flags 0x0005 with 0x0004 cleared give 0x0001.
    m_netFlags = set ? uint16_t(m_netFlags | flag) : uint16_t(m_netFlags & ~flag);
}

uint8_t CNetObject::GetMachineState(int32_t index) const
{
    // Out-of-range indices read as 0, with no bits set.
    return index >= 0 && size_t(index) < MachineCount ? m_machineState[size_t(index)] : 0;
}

bool CNetObject::IsCreatedFor(const CNetMachine* machine) const
{
    return machine && IsCreatedFor(machine->GetIndex());
}

void CNetObject::SetCreatedFor(int32_t index, bool created)
{
    if (index < 0 || size_t(index) >= MachineCount)
        return;
    uint8_t& state = m_machineState[size_t(index)];
    const bool was = (state & MACHINE_STATE_CREATED) != 0;
    // Only real changes reach the manager. An element without a slot (m_slot below 0) has no
    // created-on set entry to update.
    if (was == created)
        return;
    state = created ? uint8_t(state | MACHINE_STATE_CREATED) : uint8_t(state & ~MACHINE_STATE_CREATED);
    if (m_pManager && m_slot >= 0)
        m_pManager->OnCreatedChanged(this, index, created);
}

void CNetObject::SetSyncPendingFor(int32_t index, bool pending)
{
    if (index < 0 || size_t(index) >= MachineCount)
        return;
    uint8_t& state = m_machineState[size_t(index)];
    state = pending ? uint8_t(state | MACHINE_STATE_SYNC_PENDING) : uint8_t(state & ~MACHINE_STATE_SYNC_PENDING);
}

void CNetObject::SetSyncPendingForAll()
{
    for (uint8_t& state : m_machineState)
        state |= MACHINE_STATE_SYNC_PENDING;
}

void CNetObject::SetExistsFor(int32_t index, bool exists)
{
    if (index < 0 || size_t(index) >= MachineCount)
        return;
    uint8_t& state = m_machineState[size_t(index)];
    state = exists ? uint8_t(state | MACHINE_STATE_EXISTS_FOR) : uint8_t(state & ~MACHINE_STATE_EXISTS_FOR);
}

void CNetObject::ClearExistsFor()
{
    // Puts the EXISTS_FOR bit back on every machine, the constructor's default.
    for (uint8_t& state : m_machineState)
        state |= MACHINE_STATE_EXISTS_FOR;
}

void CNetObject::ResetMachineState(int32_t index)
{
    if (index < 0 || size_t(index) >= MachineCount)
        return;
    // Cleared through SetCreatedFor first so the manager hears of it. The byte is then
    // overwritten, which also drops SYNC_PENDING.
    SetCreatedFor(index, false);
    m_machineState[size_t(index)] = MACHINE_STATE_EXISTS_FOR;
}

int32_t CNetObject::FindOwnerAfter(int32_t index) const
{
    // Searches only higher indices. For example, index 2 with created bits for 1 and 4 gives 4;
    // nothing above gives -1.
    for (int32_t next = index + 1; next < int32_t(MachineCount); ++next) {
        if (IsCreatedFor(next))
            return next;
    }
    return -1;
}

// ---- Syncer ----

int32_t CNetObject::GetSyncerId() const
{
    const CNetMachine* syncer = GetSyncer();
    // -1 means no syncer.
    return syncer ? syncer->GetIndex() : -1;
}

void CNetObject::SetSyncer(CNetMachine* machine, bool forced)
{
    CNetMachine* previous = GetSyncer();
    if (machine != previous) {
        // A transient element stops always existing for its old syncer once the syncer changes.
        if (previous && HasNetFlag(NETOBJECT_TRANSIENT))
            SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
        m_pSyncer = machine;
        if (m_pManager)
            m_pManager->OnSyncerChanged(this, previous, machine);
        // Logs only when the local machine takes over a registered element.
        if (IsRegistered() && machine && m_pManager && m_pManager->GetMachines() &&
            m_pManager->GetMachines()->GetOurMachine() == machine)
            Say(LOG_INFO, "Became syncer of %i", m_id);
        // Sent only on an actual change, carrying the new index or -1.
        Packet packet(MESSAGE_SYNCER_CHANGE);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_id);
        writer.WriteInt32(machine ? machine->GetIndex() : -1);
        SendToClientsWithElement(packet);
    }
    // The forced flag is refreshed even when the syncer is unchanged, so calling again with forced
    // false lets SetSyncerId work again.
    if (machine) {
        SetNetFlag(NETOBJECT_FORCED_SYNCER, forced);
    } else {
        SetNetFlag(NETOBJECT_FORCED_SYNCER, false);
        if (HasNetFlag(NETOBJECT_TRANSIENT))
            SetNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER, false);
    }
}

void CNetObject::SetSyncerId(int32_t index)
{
    // A forced syncer can only be replaced through SetSyncer.
    if (HasNetFlag(NETOBJECT_FORCED_SYNCER))
        return;
    CNetMachines* machines = m_pManager ? m_pManager->GetMachines() : nullptr;
    // An index outside the slots (from a client or a script) means no syncer.
    SetSyncer(machines ? machines->GetMachine(index) : nullptr, false);
}

// ---- Dimension, parent and children ----

void CNetObject::SetDimension(int32_t dimension)
{
    // No packet is sent when the dimension is unchanged.
    if (dimension == m_dimension)
        return;
    m_dimension = dimension;
    Packet packet(MESSAGE_ELEMENT_DIMENSION);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(m_id);
    writer.WriteInt32(dimension);
    SendToClientsWithElement(packet);
}

int32_t CNetObject::GetStreamingDimension() const
{
    // An attached element streams in its direct parent's dimension, looking one level up only.
    return m_pParent ? m_pParent->m_dimension : m_dimension;
}

bool CNetObject::IsSelfOrAncestorOf(const CNetObject* element) const
{
    // A family has no cycles, so the walk ends; the bound only guards against a broken one.
    size_t steps = 0;
    // Walks from the given element up through its parents.
    for (const CNetObject* walk = element; walk && steps <= CNetObjectMgr::MaxElements + 1;
         walk = walk->m_pParent, ++steps) {
        if (walk == this)
            return true;
    }
    return false;
}

void CNetObject::DetachFromParent()
{
    if (!m_pParent)
        return;
    // The pointer and the count change together, so m_childCount stays equal to the number of
    // non-null slots.
    for (CNetObject*& child : m_pParent->m_children) {
        if (child == this) {
            child = nullptr;
            --m_pParent->m_childCount;
            break;
        }
    }
    m_pParent = nullptr;
}

// ---- Name ----

const std::string& CNetObject::GetName() const
{
    // A static empty string, so the returned reference stays valid for an unnamed element.
    static const std::string none;
    return m_name ? *m_name : none;
}

void CNetObject::SetName(const char* text)
{
    if (text)
        SetName(std::string_view(text));
    else
        ClearName();
}

void CNetObject::SetName(std::string_view text)
{
    // A null onlyIf erases whatever the table holds under the old name.
    if (m_name && m_pManager && IsRegistered())
        m_pManager->EraseName(*m_name, nullptr);
    m_name = std::string(text);
    // Only registered elements are in the table (registration enters the name): it must never
    // point at an element that could die without leaving it.
    if (!m_pManager || !IsRegistered())
        return;
    // EnterName overwrites, so lookups find the last element given that name.
    m_pManager->EnterName(this, *m_name);
    Packet packet(MESSAGE_ELEMENT_NAME);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(m_id);
    writer.WriteString(*m_name);
    SendToClientsWithElement(packet);
}

void CNetObject::ClearName()
{
    if (m_name && m_pManager && IsRegistered())
        m_pManager->EraseName(*m_name, nullptr);
    const bool had = m_name.has_value();
    m_name.reset();
    // Only a registered element that had a name sends the empty name, which clients read as
    // cleared.
    if (!had || !IsRegistered())
        return;
    Packet packet(MESSAGE_ELEMENT_NAME);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(m_id);
    writer.WriteString(std::string_view());
    SendToClientsWithElement(packet);
}

// ---- Streaming ----

bool CNetObject::GetDistanceTo(const CVector3D& position, float& distance) const
{
    CVector3D own;
    if (!GetPosition(own))
        return false;
    const float dx = own.x - position.x;
    const float dy = own.y - position.y;
    const float dz = own.z - position.z;
    // For example, own position (3,4,0) to the origin gives 5.
    distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    return true;
}

bool CNetObject::GetDistanceToMachine(CNetMachine* machine, float& distance) const
{
    // Measures to the machine's player element. Fails without a manager, a player, or the player's
    // position.
    const CNetObject* player = m_pManager ? m_pManager->GetPlayerOf(machine) : nullptr;
    CVector3D position;
    if (!player || !player->GetPosition(position))
        return false;
    return GetDistanceTo(position, distance);
}

// ---- Element data ----

bool CNetObject::IsStorable(std::string_view key, const CArgument* value)
{
    // A removal costs only the encoded key plus one type byte.
    if (!value || value->GetType() == ARGUMENT_NIL)
        return GetStringSize(key.size()) + 1 <= MaxDataEntrySize;
    size_t size = 0;
    if (!value->GetSize(size))
        return false;
    // Encoded key, plus one type byte, plus the value's payload size.
    return GetStringSize(key.size()) + 1 + size <= MaxDataEntrySize;
}

bool CNetObject::SetData(std::string_view key, const CArgument* value, bool sync)
{
    const bool removal = !value || value->GetType() == ARGUMENT_NIL;
    if (!IsStorable(key, value))
        return false;
    // The entry count travels as a UInt16.
    if (!removal && !m_pData->Get(key) && m_pData->GetMapCount() >= MaxDataEntries)
        return false;
    Strong<CArgument> clone;
    if (!removal) {
        // A clone is stored and sent, so later changes to the caller's argument do not reach the
        // table.
        clone = value->Clone();
        if (!clone)
            return false;
    }
    // The packet is built before the store. If the payload fails to write, nothing is sent, but
    // the value is still stored locally.
    if (sync && IsRegistered()) {
        Packet packet(MESSAGE_ELEMENT_DATA);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_id);
        writer.WriteUInt16(1);
        writer.WriteString(key);
        // Layout: count, id, entry count 1, key, type byte, payload. A removal is a NIL type with
        // no payload.
        writer.WriteUInt8(removal ? uint8_t(ARGUMENT_NIL) : clone->GetType());
        if (removal || clone->WritePayload(writer, 0))
            SendToClientsWithElement(packet);
    }
    if (removal)
        m_pData->Remove(key);
    else
        m_pData->Set(key, clone);
    // EVENT_SET_DATA takes three arguments: the element, the key, and the new value or null for a
    // removal.
    if (m_pManager) {
        CArgumentArray arguments;
        arguments.AddObject(this);
        arguments.AddString(key.data(), key.size());
        if (removal)
            arguments.AddNull();
        else
            arguments.Add(clone);
        m_pManager->RaiseElementEvent(CNetObjectMgr::EVENT_SET_DATA, arguments);
    }
    return true;
}

CArgument* CNetObject::GetData(std::string_view key) const
{
    return m_pData->Get(key);
}

bool CNetObject::RemoveData(std::string_view key)
{
    // An absent key sends no packet and raises no event.
    if (!m_pData->Remove(key))
        return false;
    // Sent as a NIL entry, the same form SetData uses for a removal.
    if (IsRegistered()) {
        Packet packet(MESSAGE_ELEMENT_DATA);
        CBinaryWriter writer(&packet);
        writer.WriteUInt16(1);
        writer.WriteInt32(m_id);
        writer.WriteUInt16(1);
        writer.WriteString(key);
        writer.WriteUInt8(ARGUMENT_NIL);
        SendToClientsWithElement(packet);
    }
    if (m_pManager) {
        CArgumentArray arguments;
        arguments.AddObject(this);
        arguments.AddString(key.data(), key.size());
        m_pManager->RaiseElementEvent(CNetObjectMgr::EVENT_REMOVE_DATA, arguments);
    }
    return true;
}

void CNetObject::ClearData()
{
    // Sends one cleared message rather than one per key; DiscardData below stays silent.
    m_pData->Clear();
    if (!IsRegistered())
        return;
    Packet packet(MESSAGE_ELEMENT_DATA_CLEARED);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(m_id);
    SendToClientsWithElement(packet);
}

void CNetObject::DiscardData()
{
    m_pData->Clear();
}

bool CNetObject::WriteIdentifier(CBinaryWriter& writer) const
{
    // The type, then the id, as two Int32 values.
    return writer.WriteInt32(m_type) && writer.WriteInt32(m_id);
}

void CNetObject::SendToClientsWithElement(const Packet& packet)
{
    // An element that is unregistered or has no manager sends nothing.
    if (m_pManager && IsRegistered())
        m_pManager->SendObjectRelatedPacket(packet, this);
}

} // namespace Corvane3D
