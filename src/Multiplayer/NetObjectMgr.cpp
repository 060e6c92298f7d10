// The registry: slots, ids, names, destruction, events, the data block and sending.

#include "Multiplayer/NetObjectMgr.h"

#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"
#include "Multiplayer/StreamingGrid.h"
#include "Scripting/EventHandlers.h"

#include <algorithm>

namespace Corvane3D {

namespace {

// Destruction of a child runs inside its parent's; past this depth children are queued and taken
// down after the outermost destruction, so a long chain of attached elements cannot exhaust the
// stack.
constexpr int MaxNestedDestroy = 32;
// Cell size given to the streaming grid built in the constructor.
constexpr float DefaultCellSize = 128.0f;

// One row per element event: script name, description, argument count, and whether a handler may
// cancel it.
struct tElementEvent {
    const char* name;
    const char* description;
    int32_t argumentCount;
    bool cancellable;
};

// Indexed by the EVENT_ constants. The argument counts match what callers pass: the element for
// destroy, element and key for remove-data, and also the value for set-data.
constexpr tElementEvent g_ElementEvents[CNetObjectMgr::EVENT_COUNT] = {
    {"OnElementStreamIn", "Called when an element is about to stream in", 2, true},
    {"OnElementStreamOut", "Called when an element is about to stream out", 2, true},
    {"OnElementDestroy", "Called when an element is about to be destroyed", 1, true},
    {"OnElementSetData", "Called when an element data is set", 3, false},
    {"OnElementRemoveData", "Called when an element data is removed", 2, false},
};

} // namespace

// The slot array and the per-machine slot sets are heap-allocated, sized by MaxElements and
// MachineCount. Script functions are registered only when a scripting object is given.
CNetObjectMgr::CNetObjectMgr(CScripting* scripting, INetSender* transport, CNetMachines* machines, bool serverSide)
    : m_pScripting(scripting), m_pTransport(transport), m_pMachines(machines), m_bServerSide(serverSide),
      m_pSlots(std::make_unique<std::array<tSlot, MaxElements>>()),
      m_pCreatedOn(std::make_unique<std::array<CElementSlotSet, CNetObject::MachineCount>>()),
      m_pSyncedBy(std::make_unique<std::array<CElementSlotSet, CNetObject::MachineCount>>()),
      m_pGrid(std::make_unique<CStreamingGrid>(MaxElements, DefaultCellSize))
{
    if (m_pScripting) {
        RegisterClientFunctions();
        RegisterElementFunctions();
    }
}

CNetObjectMgr::~CNetObjectMgr()
{
    // Elements are destroyed while the handlers are still set, so OnElementDestroy is still raised
    // for each one.
    DestroyAllObjects();
    SetEventHandlers(nullptr);
}

void CNetObjectMgr::SetEventHandlers(EventHandlers::CEventHandlers* events)
{
    m_pEvents = events;
    // A type already present under the name is reused. With null events, every entry is simply
    // cleared.
    for (size_t which = 0; which < EVENT_COUNT; ++which) {
        m_eventTypes[which] = nullptr;
        if (!events)
            continue;
        const tElementEvent& entry = g_ElementEvents[which];
        EventHandlers::CEventType* type = events->GetEventType(entry.name);
        if (!type) {
            type = events->CreateEventType(entry.name, entry.description, entry.argumentCount, entry.cancellable);
            // The element is the source: handlers may be bound to it.
            if (type)
                type->SetSourceIndex(0);
        }
        m_eventTypes[which] = type;
    }
}

bool CNetObjectMgr::RaiseElementEvent(uint32_t which, const CArgumentArray& arguments, bool* prevented)
{
    // Cleared first so the caller reads false whenever no event runs.
    if (prevented)
        *prevented = false;
    if (which >= EVENT_COUNT || !m_eventTypes[which])
        return false;
    // Held: a handler may stop the resource that owns the table entry, not the type itself.
    Strong<EventHandlers::CEventType> type = m_eventTypes[which];
    if (prevented)
        return type->Trigger(arguments, *prevented);
    return type->Trigger(arguments);
}

bool CNetObjectMgr::HasEventHandlers(uint32_t which) const
{
    // Lets callers skip building arguments when no handler is bound.
    return which < EVENT_COUNT && m_eventTypes[which] && m_eventTypes[which]->GetHandlerCount() > 0;
}

// ---- Registry ----

Strong<CNetObject> CNetObjectMgr::Create(int32_t)
{
    // The base manager builds no elements.
    return nullptr;
}

int32_t CNetObjectMgr::AllocateId()
{
    // A counter that is out of range, or reset to 0 by LeaveId, restarts at 1.
    if (m_nextId < 1 || m_nextId > MaxAllocatedId)
        m_nextId = 1;
    // At most MaxElements elements hold ids, fewer than there are ids, so one is always free.
    for (int32_t tries = 0; tries < MaxAllocatedId && m_ids.count(m_nextId); ++tries)
        m_nextId = m_nextId % MaxAllocatedId + 1;
    const int32_t id = m_nextId;
    // The next call starts past the id just handed out, so a freed id is not reused at once.
    ++m_nextId;
    return id;
}

bool CNetObjectMgr::RegisterNetObject(CNetObject* element)
{
    if (!element)
        return false;
    // Registering an element twice reports success.
    if (element->IsRegistered())
        return true;
    if (m_elementCount >= MaxElements || element->GetManager() != this)
        return false;
    // Slots below the hint are all in use. For example, slots 0–2 used gives hint 3; freeing slot
    // 1 lowers it to 1; the next registration takes 1 and sets the hint to 2.
    size_t slot = m_freeSlotHint;
    while (slot < MaxElements && (*m_pSlots)[slot].object)
        ++slot;
    if (slot >= MaxElements)
        return false;
    m_freeSlotHint = slot + 1;
    tSlot& entry = (*m_pSlots)[slot];
    entry = tSlot{};
    entry.object = element;
    m_usedSlots.Set(slot);
    ++m_elementCount;
    element->SetSlot(int32_t(slot));
    // Set before the id and name steps so later setters treat the element as registered.
    element->SetNetFlag(NETOBJECT_REGISTERED, true);
    // Ids are allocated only with both machines and a transport; otherwise the element keeps
    // whatever id it was given.
    if (element->GetId() == INVALID_NETWORK_ID && m_pMachines && m_pTransport)
        element->SetId(AllocateId());
    // A name set before registration was kept out of the table by SetName, so it is entered here.
    if (element->HasName())
        EnterName(element, element->GetName());
    // Created bits set before registration never reached the manager, since the element had no
    // slot then. They are copied into the created-on sets here.
    for (int32_t index = 0; index < int32_t(CNetObject::MachineCount); ++index) {
        if (element->IsCreatedFor(index))
            (*m_pCreatedOn)[size_t(index)].Set(slot);
    }
    if (CNetMachine* syncer = element->GetSyncer(); syncer && syncer->GetIndex() >= 0)
        (*m_pSyncedBy)[size_t(syncer->GetIndex()) % CNetObject::MachineCount].Set(slot);
    else
        m_withoutSyncer.Set(slot);

    // Held because the hooks below may destroy the element; the check after them reports whether
    // it survived.
    Strong<CNetObject> held(element);
    element->CreateNetSyncData();
    element->CreateNetBlender();
    element->OnCreated();
    if (!element->IsRegistered() || element->GetId() == INVALID_NETWORK_ID)
        return element->IsRegistered();

    // A parent id from a create record is looked up once, now, and then forgotten: left stored,
    // it would attach the element to whatever unrelated element later gets that id. So no
    // registered element keeps one, and no registration has others to attach.
    const int32_t parentId = element->GetParentId();
    element->SetParentId(INVALID_NETWORK_ID);
    if (parentId != INVALID_NETWORK_ID) {
        if (CNetObject* parent = GetElement(parentId); parent && parent != element)
            element->SetParent(parent);
    }
    return true;
}

bool CNetObjectMgr::DestroyObject(CNetObject* element, bool inform, bool force)
{
    return Destroy(element, inform, force, false);
}

bool CNetObjectMgr::Destroy(CNetObject* element, bool inform, bool force, bool ignoreRefusal)
{
    // DELETING makes a second destroy, from an event handler or a child, return false.
    if (!element || element->IsDeleting())
        return false;
    if (!ignoreRefusal && !element->CanBeDeleted())
        return false;
    Strong<CNetObject> held(element);
    element->SetNetFlag(NETOBJECT_DELETING, true);
    bool prevented = false;
    // Raised before the registered check, so even an unregistered element notifies handlers.
    if (HasEventHandlers(EVENT_DESTROY)) {
        CArgumentArray arguments;
        arguments.AddObject(element);
        RaiseElementEvent(EVENT_DESTROY, arguments, &prevented);
    }
    // An unregistered element has no tables to leave. A handler's prevention can undo only this
    // path, and force overrides it.
    if (!element->IsRegistered()) {
        if (prevented && !force) {
            element->SetNetFlag(NETOBJECT_DELETING, false);
            return false;
        }
        return true;
    }

    // Clients are told only on the server and only when inform is set. SendDeletePacket goes to
    // every client peer.
    if (m_bServerSide && inform)
        SendDeletePacket(element);
    element->SetOwnerIndex(-1);
    // Done while the slot is still set, so each change clears the element's bit in the created-on
    // sets.
    for (int32_t index = 0; index < int32_t(CNetObject::MachineCount); ++index)
        element->SetCreatedFor(index, false);

    // Tracks nesting: children destroyed from Remove below run at a greater depth.
    ++m_destroyDepth;
    const int32_t id = element->GetId();
    if (m_pMachines && id != INVALID_NETWORK_ID) {
        for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
            CNetMachine* machine = m_pMachines->GetMachine(index);
            // A machine whose player this was loses its player.
            if (machine && machine->GetPlayerId() == id)
                machine->SetPlayer(nullptr);
        }
    }
    if (m_pEvents)
        m_pEvents->RemoveHandlersWithSource(element, nullptr);
    // Data is dropped without packets; the delete packet already covers clients.
    element->DiscardData();
    // Detaches from the parent and destroys or detaches every child through DestroyChild.
    element->Remove();
    element->SetId(INVALID_NETWORK_ID);
    element->SetOwnerIndex(-1);
    for (int32_t index = 0; index < int32_t(CNetObject::MachineCount); ++index)
        element->ResetMachineState(index);
    element->ClearWeakReferences();
    element->SetResource(nullptr);

    const auto slot = size_t(element->GetSlot());
    // Frees the slot only if it still holds this element, so a stale slot index cannot free
    // another element's entry.
    if (slot < MaxElements && (*m_pSlots)[slot].object.Get() == element) {
        m_usedSlots.Clear(slot);
        m_withoutSyncer.Clear(slot);
        for (CElementSlotSet& synced : *m_pSyncedBy)
            synced.Clear(slot);
        m_pGrid->Remove(uint32_t(slot));
        (*m_pSlots)[slot] = tSlot{};
        // Keeps the hint at or below the lowest free slot.
        m_freeSlotHint = std::min(m_freeSlotHint, slot);
        --m_elementCount;
    }
    element->SetSlot(-1);
    element->SetNetFlag(NETOBJECT_REGISTERED, false);
    --m_destroyDepth;

    // Only the outermost destroy drains the queue. The loop repeats because destroying a queued
    // child may queue more.
    if (m_destroyDepth == 0) {
        while (!m_deferredDestroy.empty()) {
            std::vector<Strong<CNetObject>> queued;
            queued.swap(m_deferredDestroy);
            for (const Strong<CNetObject>& child : queued)
                Destroy(child, true, false, false);
        }
    }
    return true;
}

bool CNetObjectMgr::DestroyChild(CNetObject* child)
{
    // Uses the same refusal rules as Destroy, checked before queueing, so a refused child is never
    // detached here.
    if (!child || child->IsDeleting() || !child->CanBeDeleted())
        return false;
    // Below the limit the child is destroyed at once, nested. Past the limit it is detached so the
    // parent's Remove sees it gone, and held in the queue until the outermost Destroy takes it
    // down.
    if (m_destroyDepth < MaxNestedDestroy)
        return Destroy(child, true, false, false);
    child->SetParent(nullptr);
    m_deferredDestroy.emplace_back(child);
    return true;
}

void CNetObjectMgr::DestroyAllObjects()
{
    // An element that refuses to go is taken down anyway: nothing outlives the manager.
    for (bool ignoreRefusal : {false, true}) {
        // The second pass takes down whatever refused in the first.
        m_usedSlots.ForEach([this, ignoreRefusal](size_t slot) {
            if (CNetObject* element = (*m_pSlots)[slot].object.Get())
                Destroy(element, true, false, ignoreRefusal);
        });
    }
}

size_t CNetObjectMgr::DestroyElementsOf(CResource* resource)
{
    size_t destroyed = 0;
    if (!resource)
        return 0;
    m_usedSlots.ForEach([this, resource, &destroyed](size_t slot) {
        CNetObject* element = (*m_pSlots)[slot].object.Get();
        // Only successful destroys are counted; elements that refuse are left in place.
        if (element && element->GetResource() == resource && DestroyObject(element, true, false))
            ++destroyed;
    });
    return destroyed;
}

CNetObject* CNetObjectMgr::GetElement(int32_t id) const
{
    // INVALID_NETWORK_ID is never entered by SetId, so it returns null without a lookup.
    if (id == INVALID_NETWORK_ID)
        return nullptr;
    auto found = m_ids.find(id);
    return found != m_ids.end() ? found->second : nullptr;
}

CNetObject* CNetObjectMgr::GetElementFromName(std::string_view name) const
{
    // The view is copied into a string for the lookup.
    auto found = m_names.find(std::string(name));
    return found != m_names.end() ? found->second : nullptr;
}

CNetObject* CNetObjectMgr::GetElementInSlot(size_t slot) const
{
    return slot < MaxElements ? (*m_pSlots)[slot].object.Get() : nullptr;
}

std::vector<CNetObject*> CNetObjectMgr::GetElementsByType(int32_t mask) const
{
    std::vector<CNetObject*> elements;
    m_usedSlots.ForEach([this, mask, &elements](size_t slot) {
        CNetObject* element = (*m_pSlots)[slot].object.Get();
        if (element && element->IsType(mask))
            elements.push_back(element);
    });
    return elements;
}

CNetObject* CNetObjectMgr::GetPlayerOf(const CNetMachine* machine) const
{
    return machine ? GetElement(machine->GetPlayerId()) : nullptr;
}

void CNetObjectMgr::EnterId(CNetObject* element, int32_t id)
{
    // Overwrites any element already under that id.
    m_ids[id] = element;
}

void CNetObjectMgr::LeaveId(CNetObject* element, int32_t id)
{
    auto found = m_ids.find(id);
    // Erases only when the entry still points at this element, so a newer holder of the id is
    // kept.
    if (found != m_ids.end() && found->second == element)
        m_ids.erase(found);
    // Once no ids remain the counter resets, and AllocateId restarts at 1.
    if (m_ids.empty())
        m_nextId = 0;
}

void CNetObjectMgr::EnterName(CNetObject* element, const std::string& name)
{
    m_names[name] = element;
}

void CNetObjectMgr::EraseName(const std::string& name, const CNetObject* onlyIf)
{
    auto found = m_names.find(name);
    // A null onlyIf erases whatever element holds the name.
    if (found != m_names.end() && (!onlyIf || found->second == onlyIf))
        m_names.erase(found);
}

void CNetObjectMgr::OnCreatedChanged(CNetObject* element, int32_t index, bool created)
{
    const int32_t slot = element->GetSlot();
    // Elements without a slot and out-of-range indices are ignored.
    if (slot >= 0 && index >= 0 && size_t(index) < CNetObject::MachineCount)
        (*m_pCreatedOn)[size_t(index)].Assign(size_t(slot), created);
}

void CNetObjectMgr::OnSyncerChanged(CNetObject* element, CNetMachine* previous, CNetMachine* current)
{
    const int32_t slot = element->GetSlot();
    if (slot < 0)
        return;
    if (previous && previous->GetIndex() >= 0 && size_t(previous->GetIndex()) < CNetObject::MachineCount)
        (*m_pSyncedBy)[size_t(previous->GetIndex())].Clear(size_t(slot));
    if (current && current->GetIndex() >= 0 && size_t(current->GetIndex()) < CNetObject::MachineCount)
        (*m_pSyncedBy)[size_t(current->GetIndex())].Set(size_t(slot));
    // The no-syncer set follows whether the new syncer is null.
    m_withoutSyncer.Assign(size_t(slot), current == nullptr);
}

// ---- Hooks the net machines use ----

CBaseObject* CNetObjectMgr::ResolveNetObject(int32_t id)
{
    return GetElement(id);
}

int32_t CNetObjectMgr::GetNetObjectId(const CBaseObject* object)
{
    const auto* element = dynamic_cast<const CNetObject*>(object);
    // An unregistered element reports INVALID_NETWORK_ID.
    return element && element->IsRegistered() ? element->GetId() : INVALID_NETWORK_ID;
}

bool CNetObjectMgr::IsCreatedFor(const CBaseObject* element, const CNetMachine* machine)
{
    const auto* netObject = dynamic_cast<const CNetObject*>(element);
    return netObject && netObject->IsCreatedFor(machine);
}

void CNetObjectMgr::SetNetObjectName(CBaseObject* element, const std::string& name)
{
    if (auto* netObject = dynamic_cast<CNetObject*>(element))
        netObject->SetName(std::string_view(name));
}

bool CNetObjectMgr::DestroyObject(CBaseObject* element)
{
    // An object that is not a CNetObject casts to null, and DestroyObject rejects null.
    return DestroyObject(dynamic_cast<CNetObject*>(element), true, false);
}

void CNetObjectMgr::ReleaseMachine(CNetMachine* machine)
{
    const int32_t index = machine ? machine->GetIndex() : -1;
    if (index < 0 || size_t(index) >= CNetObject::MachineCount)
        return;
    // For each element: drop this machine as syncer, pass ownership on, and reset its state byte.
    m_usedSlots.ForEach([this, machine, index](size_t slot) {
        // Held because DestroyObject below may drop the slot's reference.
        Strong<CNetObject> element((*m_pSlots)[slot].object.Get());
        if (!element)
            return;
        if (element->GetSyncer() == machine)
            element->SetSyncer(nullptr, false);
        const bool owned = element->GetOwnerIndex() == index;
        if (owned)
            element->SetOwnerIndex(element->FindOwnerAfter(index));
        element->ResetMachineState(index);
        // Only an element whose owner this client was goes with it.
        if (owned && element->HasNetFlag(NETOBJECT_TRANSIENT) && element->GetOwnerIndex() == -1)
            DestroyObject(element, true, false);
    });
}

void CNetObjectMgr::DisconnectMachine(CNetMachine* machine, uint32_t reason)
{
    if (machine && machine->GetPeer() && m_pTransport)
        m_pTransport->DisconnectPeer(machine->GetPeer(), reason);
}

// ---- Sending ----

std::vector<NetPeer> CNetObjectMgr::GetClientPeers(const CNetMachine* except) const
{
    // Console machines and machines without a peer are skipped.
    std::vector<NetPeer> peers;
    if (!m_pMachines)
        return peers;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        const CNetMachine* client = m_pMachines->GetMachine(index);
        if (client && client != except && !client->IsConsole() && client->GetPeer())
            peers.push_back(client->GetPeer());
    }
    return peers;
}

bool CNetObjectMgr::SendEveryonePacket(const Packet& packet)
{
    if (!m_bServerSide || !m_pTransport)
        return false;
    // Only the server sends: reliable, low priority, and flagged EVERYONE.
    return m_pTransport->SendPacketToPeers(GetClientPeers(), packet, PACKET_PRIORITY_LOW,
                                           PACKET_FLAG_RELIABLE | PACKET_FLAG_EVERYONE, 0);
}

bool CNetObjectMgr::SendPacketExcluding(const Packet& packet, const CNetMachine* except)
{
    if (!m_bServerSide || !m_pTransport)
        return false;
    return m_pTransport->SendPacketToPeers(GetClientPeers(except), packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE,
                                           0);
}

bool CNetObjectMgr::SendObjectRelatedPacket(const Packet& packet, const CNetObject* element)
{
    if (!m_bServerSide || !m_pTransport || !m_pMachines || !element || !element->IsRegistered())
        return false;
    std::vector<NetPeer> peers;
    for (int32_t index = 0; index < int32_t(CNetMachines::SlotCount); ++index) {
        // Only clients with the element created, joined, not a console, and with a peer receive
        // it.
        if (!element->IsCreatedFor(index))
            continue;
        const CNetMachine* client = m_pMachines->GetMachine(index);
        if (client && client->IsJoined() && !client->IsConsole() && client->GetPeer())
            peers.push_back(client->GetPeer());
    }
    // No recipients counts as success, so an element no client has is not a send failure.
    if (peers.empty())
        return true;
    return m_pTransport->SendPacketToPeers(peers, packet, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

void CNetObjectMgr::SendDeletePacket(CNetObject* element)
{
    if (!element || !element->IsRegistered())
        return;
    // Sent to every client peer: count 1, then the id.
    Packet packet(MESSAGE_DELETE_ELEMENTS);
    CBinaryWriter writer(&packet);
    writer.WriteUInt16(1);
    writer.WriteInt32(element->GetId());
    SendEveryonePacket(packet);
}

// ---- Data blocks ----

bool CNetObjectMgr::WriteData(CBinaryWriter& writer, const CArgumentMap& data)
{
    // Writes the same block layout that ReadData parses.
    return CNetMachine::WriteDataBlock(writer, data);
}

Strong<CArgumentMap> CNetObjectMgr::ReadData(CBinaryReader& reader)
{
    // Layout: UInt16 entry count, then for each entry a key string, a type byte and the payload.
    uint16_t count = 0;
    if (!reader.ReadUInt16(count))
        return nullptr;
    auto data = MakeStrong<CArgumentMap>();
    for (uint16_t entry = 0; entry < count; ++entry) {
        std::string key;
        uint8_t type = 0;
        if (!reader.ReadString(key) || !reader.ReadUInt8(type))
            return nullptr;
        Strong<CArgument> value;
        if (type == ARGUMENT_NETOBJECT) {
            int32_t id = INVALID_NETWORK_ID;
            if (!reader.ReadInt32(id))
                return nullptr;
            // The id is resolved now. An unknown id still gives an argument that carries the id,
            // with a null element.
            value = MakeStrong<CArgumentNetObject>(GetElement(id), id, this);
        } else {
            // A type that cannot be built fails the whole block: skipping it would misread every
            // byte after it.
            value = CArgument::Create(type);
            if (!value)
                return nullptr;
            // A container at depth 0 would take the end of the data for an empty one.
            if ((type == ARGUMENT_ARRAY || type == ARGUMENT_MAP) && reader.GetRemaining() == 0)
                return nullptr;
            value->SetObjectContext(this);
            if (!value->ReadPayload(reader, 0))
                return nullptr;
        }
        data->Set(key, std::move(value));
    }
    return data;
}

} // namespace Corvane3D
