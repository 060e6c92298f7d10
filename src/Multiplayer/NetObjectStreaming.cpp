// Streaming: which elements each client has, by dimension, existence and distance, and who syncs
// them. The grid only narrows down where to look; every decision is the rule's own test, run on
// the elements in slot order, so both indexes send the same messages.

#include "Multiplayer/NetObjectMgr.h"

#include "Engine/Assert.h"
#include "Engine/Context.h"
#include "Engine/CorvaneStream.h"
#include "Multiplayer/MessageIds.h"
#include "Multiplayer/NetMachine.h"
#include "Multiplayer/NetMachines.h"
#include "Multiplayer/StreamingGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Corvane3D {

namespace {

// Where streaming looks for an element.
enum ePlacement : uint8_t {
    // Never created by distance: no position, one that is not finite, or no stream-in distance.
    PLACEMENT_NONE,
    // In the grid, near its position.
    PLACEMENT_GRID,
    // Looked at for every client: no distance streaming, a reach of more than the grid's limit, or
    // coordinates beyond the grid.
    PLACEMENT_EVERYWHERE,
};

// Elements that stream in from further than this many cells are kept out of the grid, so that a
// query never spans more than a few cells.
constexpr float MaxReachInCells = 8.0f;

} // namespace

// Sizes below 1, non-finite sizes and the current size are ignored. A new size empties the grid,
// marks every slot unplaced and clears the everywhere list and the reach. Until
// RefreshStreamingIndex runs again, grid queries find nothing.
void CNetObjectMgr::SetStreamingCellSize(float size)
{
    if (!std::isfinite(size) || size < 1.0f || size == m_pGrid->GetCellSize())
        return;
    m_pGrid->Reset(size);
    for (tSlot& slot : *m_pSlots)
        slot.placement = PLACEMENT_NONE;
    m_everywhere.clear();
    m_gridReach = 0.0f;
}

// True only while the client still occupies the slot it reports. It is used after event handlers
// to detect that a handler disconnected or replaced the client.
bool CNetObjectMgr::IsClientInSlot(const CNetMachine* client, int32_t index) const
{
    return client && m_pMachines && client->GetIndex() == index && m_pMachines->GetMachine(index) == client;
}

CNetObjectMgr::tClientView CNetObjectMgr::MakeView(CNetMachine* client) const
{
    tClientView view;
    view.client = client;
    // A null client gets index -1, no player, dimension -1 and no position.
    view.index = client ? client->GetIndex() : -1;
    view.player = GetPlayerOf(client);
    // A client without a player sees dimension -1; an attached player sees its parent's.
    view.dimension = view.player ? view.player->GetStreamingDimension() : -1;
    // False when there is no player or the player has no position. Distance tests then keep
    // elements out (IsWithinStreamIn) and keep created ones (IsTooFarAway).
    view.hasPosition = view.player && view.player->GetPosition(view.position);
    return view;
}

bool CNetObjectMgr::PassesDimension(const CNetObject* element, const tClientView& view) const
{
    // An element on all dimensions always passes. Otherwise the dimensions must match, so a client
    // without a player sees only elements in dimension -1 or on all dimensions.
    return element->HasNetFlag(NETOBJECT_ON_ALL_DIMENSIONS) || element->GetStreamingDimension() == view.dimension;
}

namespace {

// Distance decides unless the element is not distance streamed, or the client is its syncer and
// it always exists for its syncer.
bool NeedsDistance(const CNetObject* element, const CNetMachine* client)
{
    if (!element->HasNetFlag(NETOBJECT_DISTANCE_STREAMING))
        return false;
    return !(element->GetSyncer() == client && element->HasNetFlag(NETOBJECT_ALWAYS_EXIST_FOR_SYNCER));
}

} // namespace

bool CNetObjectMgr::IsWithinStreamIn(const CNetObject* element, const tClientView& view) const
{
    if (!NeedsDistance(element, view.client))
        return true;
    float distance = 0.0f;
    if (!view.hasPosition || !element->GetDistanceTo(view.position, distance))
        return false;
    // Strictly less than: an element exactly at its stream-in distance is not created.
    return distance < element->GetStreamInDistance();
}

bool CNetObjectMgr::IsTooFarAway(const CNetObject* element, const tClientView& view) const
{
    if (!NeedsDistance(element, view.client))
        return false;
    float distance = 0.0f;
    // A distance that cannot be measured keeps the element.
    if (!view.hasPosition || !element->GetDistanceTo(view.position, distance))
        return false;
    // Stream-out uses its own distance. With stream-in 100 and stream-out 120, an element at 110
    // is not created for a client, but one already created stays.
    return distance > element->GetStreamOutDistance();
}

bool CNetObjectMgr::StreamsInFor(CNetObject* element, const tClientView& view)
{
    // Removal in DeleteFarAwayStuff uses the same first three tests but replaces the last one with
    // IsTooFarAway.
    return PassesDimension(element, view) && element->HasNetFlag(NETOBJECT_NETWORKED) &&
           element->CanExistForMachine(view.client) && IsWithinStreamIn(element, view);
}

// Only decides; it sends nothing and marks nothing. Without handlers, the rule's answer stands.
// With handlers, a handler can veto the stream-in.
bool CNetObjectMgr::OnStreamObjectInForClient(CNetObject* element, CNetMachine* client)
{
    if (!element || !client)
        return false;
    if (!StreamsInFor(element, MakeView(client)))
        return false;
    if (!HasEventHandlers(EVENT_STREAM_IN))
        return true;
    CArgumentArray arguments;
    arguments.AddObject(element);
    arguments.AddObject(client);
    bool prevented = false;
    RaiseElementEvent(EVENT_STREAM_IN, arguments, &prevented);
    return !prevented;
}

// Rebuilds the placement of every used slot from scratch. A slot that is not placed in the grid is
// removed from it, so no stale cell entry survives. m_gridReach becomes the largest stream-in
// distance among grid elements and bounds every query. For example, with cell size 50 the limit is
// 400: stream-in 500 goes everywhere, and stream-in 300 goes in the grid and raises the reach to
// at least 300.
void CNetObjectMgr::RefreshStreamingIndex()
{
    m_everywhere.clear();
    float reach = 0.0f;
    const float limit = m_pGrid->GetCellSize() * MaxReachInCells;
    m_usedSlots.ForEach([this, &reach, limit](size_t slot) {
        tSlot& entry = (*m_pSlots)[slot];
        const CNetObject* element = entry.object.Get();
        uint8_t placement = PLACEMENT_EVERYWHERE;
        CVector3D position;
        const float streamIn = element->GetStreamInDistance();
        if (!element->HasNetFlag(NETOBJECT_DISTANCE_STREAMING)) {
            placement = PLACEMENT_EVERYWHERE;
        } else if (!element->GetPosition(position)) {
            placement = PLACEMENT_NONE;
        } else if (!(streamIn <= limit)) {
            placement = PLACEMENT_EVERYWHERE;
        } else if (!(streamIn > 0.0f) || !std::isfinite(position.x) || !std::isfinite(position.y)) {
            // Nothing is nearer than 0, and an infinite or undefined coordinate is never near.
            placement = PLACEMENT_NONE;
        } else if (!CStreamingGrid::IsPlaceable(position.x, position.y)) {
            // Coordinates beyond the grid are not dropped; the element is checked for every client
            // instead.
            placement = PLACEMENT_EVERYWHERE;
        } else {
            placement = PLACEMENT_GRID;
            // Grid entries are keyed by slot index, so a later Place or Remove for the same slot
            // replaces or clears the old entry.
            m_pGrid->Place(uint32_t(slot), position.x, position.y);
            reach = std::max(reach, streamIn);
        }
        if (placement != PLACEMENT_GRID)
            m_pGrid->Remove(uint32_t(slot));
        if (placement == PLACEMENT_EVERYWHERE)
            m_everywhere.push_back(uint32_t(slot));
        entry.placement = placement;
    });
    m_gridReach = reach;
}

// Candidates come from three sources: grid cells within m_gridReach of the client, the everywhere
// list, and the slots this client syncs. Sorting and removing duplicates gives slot order and
// ensures an element found by two sources is considered only once.
void CNetObjectMgr::GatherCandidates(const tClientView& view, std::vector<uint32_t>& out)
{
    out.clear();
    // A client without a position gets no grid candidates. Grid elements are distance streamed, so
    // they could not pass IsWithinStreamIn for it unless it syncs them, and those come from the
    // synced set.
    if (view.hasPosition)
        m_pGrid->Query(view.position.x, view.position.y, m_gridReach, out);
    out.insert(out.end(), m_everywhere.begin(), m_everywhere.end());
    // What the client syncs may need no distance at all.
    if (view.index >= 0 && size_t(view.index) < CNetObject::MachineCount)
        (*m_pSyncedBy)[size_t(view.index)].ForEach([&out](size_t slot) { out.push_back(uint32_t(slot)); });
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
}

// Refreshes the index once for the whole pass. CreateObjectsAsNeeded skips its own refresh while
// the flag is set, so every Begin must be followed by EndStreamingPass.
void CNetObjectMgr::BeginStreamingPass()
{
    m_bInStreamingPass = true;
    if (m_streamingIndex == eStreamingIndex::GRID)
        RefreshStreamingIndex();
}

void CNetObjectMgr::EndStreamingPass()
{
    m_bInStreamingPass = false;
    if (!m_pMachines)
        return;
    // Runs after the pass's creations. Each element that still has no syncer, wants one and is not
    // forced gets the machine at its owner index.
    m_withoutSyncer.ForEach([this](size_t slot) {
        CNetObject* element = (*m_pSlots)[slot].object.Get();
        if (!element || element->GetSyncer() || !element->HasNetFlag(NETOBJECT_FIND_SYNCER) ||
            element->HasNetFlag(NETOBJECT_FORCED_SYNCER))
            return;
        // When no machine is found for the owner index, the element stays without a syncer.
        if (CNetMachine* owner = m_pMachines->GetMachine(element->GetOwnerIndex()))
            element->SetSyncer(owner, false);
    });
}

bool CNetObjectMgr::AppendCreateRecord(CBinaryWriter& message, CNetObject* element)
{
    // The record is built in a reused scratch buffer because its length must be written before it.
    // A 300-byte record appends UInt16 300 and then those 300 bytes.
    m_recordScratch.Truncate();
    CBinaryWriter writer(&m_recordScratch);
    if (!element->WriteIdentifier(writer) || !element->WriteCreatePacket(writer) || !element->WriteSyncPacket(writer)) {
        Say(LOG_ERROR, "The create record of element %d cannot be written; it is not sent", element->GetId());
        // On failure nothing is appended to the message, so callers can skip the element and keep
        // their count right.
        return false;
    }
    const size_t size = m_recordScratch.GetSize();
    // Its size travels as a UInt16: a longer record would be announced wrapped and misread.
    if (size > std::numeric_limits<uint16_t>::max()) {
        Say(LOG_ERROR, "The create record of element %d is %zu bytes, more than a record can hold; it is not sent",
            element->GetId(), size);
        return false;
    }
    return message.WriteUInt16(uint16_t(size)) && message.Write(m_recordScratch.GetData(), size);
}

void CNetObjectMgr::LetGo(CNetObject* element, int32_t index)
{
    // When the departing client was the owner, ownership moves to whatever FindOwnerAfter returns
    // for that index. The client's created bit is cleared in every case.
    if (element->GetOwnerIndex() == index)
        element->SetOwnerIndex(element->FindOwnerAfter(index));
    element->SetCreatedFor(index, false);
}

// Sends one message holding every element of typeMask that should now exist for the client but
// does not yet, and marks each one as created for it.
void CNetObjectMgr::CreateObjectsAsNeeded(CNetMachine* client, int32_t typeMask)
{
    if (!client || !client->IsJoined() || !client->IsStreamingEnabled())
        return;
    const int32_t index = client->GetIndex();
    if (index < 0 || size_t(index) >= CNetObject::MachineCount)
        return;
    // Held strongly so that an event handler dropping the client cannot free it during the walk.
    Strong<CNetMachine> held(client);
    if (m_streamingIndex == eStreamingIndex::GRID && !m_bInStreamingPass)
        RefreshStreamingIndex();
    const tClientView view = MakeView(client);

    Packet message(MESSAGE_CREATE_ELEMENTS);
    CBinaryWriter writer(&message);
    // Placeholder count, overwritten once the walk knows how many records were written.
    writer.WriteUInt16(0);
    uint16_t count = 0;
    bool includesPlayer = false;
    bool clientGone = false;

    // One element in slot order; false when the walk must stop.
    auto consider = [&](size_t slot) {
        CNetObject* found = (*m_pSlots)[slot].object.Get();
        if (!found || found->IsCreatedFor(index) || !found->IsType(typeMask) || !StreamsInFor(found, view))
            return true;
        Strong<CNetObject> element(found);
        if (HasEventHandlers(EVENT_STREAM_IN)) {
            CArgumentArray arguments;
            arguments.AddObject(element);
            arguments.AddObject(client);
            bool prevented = false;
            RaiseElementEvent(EVENT_STREAM_IN, arguments, &prevented);
            // When a handler removed the client, the walk stops and nothing is sent.
            if (!IsClientInSlot(client, index) || !client->IsJoined()) {
                clientGone = true;
                return false;
            }
            // A handler that destroyed the element (or created it itself) must not leave a
            // record of it in the message: the client would hold an element nobody removes.
            if (prevented || !element->IsRegistered() || element->IsDeleting() || element->IsCreatedFor(index))
                return true;
        }
        // The first client to receive an element that looks for a syncer becomes its syncer,
        // unless the syncer is forced.
        if (!element->GetSyncer() && !element->HasNetFlag(NETOBJECT_FORCED_SYNCER) &&
            element->HasNetFlag(NETOBJECT_FIND_SYNCER))
            element->SetSyncer(client, false);
        // A record that cannot be written is skipped; the walk goes on.
        if (!AppendCreateRecord(writer, element))
            return true;
        ++count;
        // The owner is the lowest client index the element is created for. Index 3 replaces owner
        // -1 or 5, but not owner 2.
        if (element->GetOwnerIndex() == -1 || element->GetOwnerIndex() > index)
            element->SetOwnerIndex(index);
        element->SetCreatedFor(index, true);
        // The create record already carries the sync packet, so no separate sync is pending for
        // this client.
        element->SetSyncPendingFor(index, false);
        if (element.Get() == view.player)
            includesPlayer = true;
        return true;
    };

    if (m_streamingIndex == eStreamingIndex::DIRECT) {
        // Direct mode visits every used slot in ascending order.
        for (size_t slot = m_usedSlots.FindFrom(0); slot < MaxElements; slot = m_usedSlots.FindFrom(slot + 1)) {
            if (!consider(slot))
                break;
        }
    } else {
        // A handler may start another creation for some client: each call has its own list.
        std::vector<uint32_t> candidates;
        candidates.reserve(m_everywhere.size() + 64);
        GatherCandidates(view, candidates);
        for (uint32_t slot : candidates) {
            if (!consider(slot))
                break;
        }
    }
    // Nothing is sent when the client vanished or no record was written.
    if (clientGone || count == 0)
        return;
    // Seeks back past the header to overwrite the placeholder count.
    message.Seek(PACKET_HEADER_SIZE, SEEK_ORIGIN_BEGIN);
    writer.WriteUInt16(count);
    client->SendPacket(message, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    // The player is sent after the create message, so the client already holds that element.
    if (includesPlayer)
        client->SendPlayer();
}

// Removes from the client each created element that now fails the dimension, networked, existence
// or stream-out test, and sends their ids in one message.
void CNetObjectMgr::DeleteFarAwayStuff(CNetMachine* client)
{
    if (!client || !client->IsJoined())
        return;
    const int32_t index = client->GetIndex();
    if (index < 0 || size_t(index) >= CNetObject::MachineCount)
        return;
    Strong<CNetMachine> held(client);
    const tClientView view = MakeView(client);

    Packet message(MESSAGE_DELETE_ELEMENTS);
    CBinaryWriter writer(&message);
    writer.WriteUInt16(0);
    uint16_t count = 0;
    bool clientGone = false;

    auto consider = [&](size_t slot) {
        CNetObject* found = (*m_pSlots)[slot].object.Get();
        if (!found || !found->IsCreatedFor(index))
            return true;
        if (PassesDimension(found, view) && found->HasNetFlag(NETOBJECT_NETWORKED) &&
            found->CanExistForMachine(client) && !IsTooFarAway(found, view))
            return true;
        Strong<CNetObject> element(found);
        if (HasEventHandlers(EVENT_STREAM_OUT)) {
            CArgumentArray arguments;
            arguments.AddObject(element);
            arguments.AddObject(client);
            bool prevented = false;
            RaiseElementEvent(EVENT_STREAM_OUT, arguments, &prevented);
            if (!IsClientInSlot(client, index) || !client->IsJoined()) {
                clientGone = true;
                return false;
            }
            // The handler prevented the removal, unregistered the element, or already removed it
            // for this client.
            if (prevented || !element->IsRegistered() || !element->IsCreatedFor(index))
                return true;
        }
        LetGo(element, index);
        if (element->GetSyncer() == client)
            element->SetSyncer(nullptr, false);
        // A transient element that no client owns any more is destroyed, not just removed for this
        // client.
        if (element->HasNetFlag(NETOBJECT_TRANSIENT) && element->GetOwnerIndex() == -1) {
            // Its destruction tells every client.
            DestroyObject(element, true, false);
            return true;
        }
        // Only the id is sent, as an Int32, after the placeholder count.
        writer.WriteInt32(element->GetId());
        ++count;
        return true;
    };

    // Grid mode visits only the slots created on this client. Direct mode visits every used slot
    // and filters with IsCreatedFor. Both go in ascending slot order.
    const CElementSlotSet& walked =
        m_streamingIndex == eStreamingIndex::DIRECT ? m_usedSlots : (*m_pCreatedOn)[size_t(index)];
    for (size_t slot = walked.FindFrom(0); slot < MaxElements; slot = walked.FindFrom(slot + 1)) {
        if (!consider(slot))
            break;
    }
    if (clientGone || count == 0)
        return;
    message.Seek(PACKET_HEADER_SIZE, SEEK_ORIGIN_BEGIN);
    writer.WriteUInt16(count);
    client->SendPacket(message, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
}

// Sends one element to one client directly, without the dimension, distance or existence tests and
// without a stream-in event. It returns false for a client that has not joined, an out-of-range
// index, or an element already created for that client.
bool CNetObjectMgr::SendCreatePacket(CNetMachine* client, CNetObject* element)
{
    if (!element || !element->IsRegistered()) {
        // An unregistered element is refused, and is also reported as an assertion when assertions
        // are enabled.
        if (AreAssertionsEnabled())
            ReportAssertion(__FILE__, __PRETTY_FUNCTION__, __LINE__, "!pObject->IsLocal()");
        return false;
    }
    const int32_t index = client ? client->GetIndex() : -1;
    if (!client || !client->IsJoined() || index < 0 || size_t(index) >= CNetObject::MachineCount ||
        element->IsCreatedFor(index))
        return false;
    Strong<CNetObject> held(element);
    Packet message(MESSAGE_CREATE_ELEMENTS);
    CBinaryWriter writer(&message);
    // The count is written as 1 up front; if the record fails, the message is dropped unsent.
    writer.WriteUInt16(1);
    if (!AppendCreateRecord(writer, element))
        return false;
    client->SendPacket(message, PACKET_PRIORITY_LOW, PACKET_FLAG_RELIABLE, 0);
    // Same lowest-index owner rule as in CreateObjectsAsNeeded.
    if (element->GetOwnerIndex() == -1 || element->GetOwnerIndex() > index)
        element->SetOwnerIndex(index);
    element->SetCreatedFor(index, true);
    element->SetSyncPendingFor(index, false);
    if (!element->GetSyncer() && !element->HasNetFlag(NETOBJECT_FORCED_SYNCER) &&
        element->HasNetFlag(NETOBJECT_FIND_SYNCER))
        element->SetSyncer(client, false);
    // The client's own player element is followed by its player data.
    if (element == GetPlayerOf(client))
        client->SendPlayer();
    return true;
}

} // namespace Corvane3D
