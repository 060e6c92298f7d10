#pragma once
// The element manager's engine side: the registry of networked elements (16,384 slots, ids 1 to
// 32767), the name table, streaming of elements to clients by distance and dimension, syncer
// choice, the sync relay, the handlers of the clients' element messages, and the "Client",
// "Element" and "NetObjectFlags" script classes.

#include "Engine/CorvaneArguments.h"
#include "Multiplayer/ElementSlotSet.h"
#include "Multiplayer/NetObject.h"
#include "Network/NetSender.h"
#include "Network/Packet.h"
#include "Scripting/ResourceRegistry.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Corvane3D {

class CBinaryReader;
class CBinaryWriter;
class CNetMachine;
class CNetMachines;
class CResource;
class CScripting;
class CStreamingGrid;
class ReflectedClass;

namespace EventHandlers {
class CEventHandlers;
class CEventType;
} // namespace EventHandlers

// A resource registry of the objects stage: a stopping resource's elements are destroyed.
class CNetObjectMgr : public INetObjectResolver, public IResourceRegistry {
public:
    static constexpr size_t MaxElements = CElementSlotSet::SlotCount;
    // New ids run 1, 2, 3, ... up to this and start again at 1, skipping ids in use.
    static constexpr int32_t MaxAllocatedId = 32767;
    // Every sync message (message 4) to a client is at most this long, header included, so that
    // it travels in one datagram: ENet turns a longer unreliable message into reliable fragments,
    // which queue up behind each other instead of letting stale sync be dropped. ENet's default
    // MTU of 1400 leaves 1372 bytes per fragment; 1200 keeps clear of smaller path MTUs too.
    // A single record longer than this still goes, alone in its message.
    static constexpr size_t SyncMessageBudget = 1200;

    // How CreateObjectsAsNeeded finds candidates: the spatial grid, or every slot (the rule as
    // written, kept as the reference the grid is checked against).
    enum class eStreamingIndex : uint8_t { GRID, DIRECT };

    // Registers the "Client", "Element" and "NetObjectFlags" classes and the client and element
    // functions in the scripting core's root namespace. `transport` may be null (nothing is
    // sent); everything must outlive the manager.
    CNetObjectMgr(CScripting* scripting, INetSender* transport, CNetMachines* machines, bool serverSide);
    // Destroys every element still registered.
    ~CNetObjectMgr() override;
    CNetObjectMgr(const CNetObjectMgr&) = delete;
    CNetObjectMgr& operator=(const CNetObjectMgr&) = delete;

    CScripting* GetScripting() const { return m_pScripting; }
    INetSender* GetTransport() const { return m_pTransport; }
    CNetMachines* GetMachines() const { return m_pMachines; }
    // Every message about clients and elements is sent only on the server side.
    bool IsServerSide() const { return m_bServerSide; }
    ReflectedClass* GetClientClass() const { return m_pClientClass; }
    ReflectedClass* GetElementClass() const { return m_pElementClass; }
    ReflectedClass* GetNetObjectFlagsClass() const { return m_pFlagsClass; }

    // The table whose events the manager raises: "OnElementStreamIn", "OnElementStreamOut",
    // "OnElementDestroy", "OnElementSetData" and "OnElementRemoveData" (created there when
    // missing). Without one no event is raised. Null detaches it.
    void SetEventHandlers(EventHandlers::CEventHandlers* events);
    EventHandlers::CEventHandlers* GetEventHandlers() const { return m_pEvents; }

    // ---- Registry ----

    // Builds an element of that type; null in the engine, the game manager builds its elements.
    virtual Strong<CNetObject> Create(int32_t type);
    // Takes a slot, marks the element registered, gives it a new id when it has none, takes a
    // reference, runs the creation hooks and resolves parent ids that create records stored. True
    // at once for a registered element; false when all slots are taken.
    bool RegisterNetObject(CNetObject* element);
    // Destroys an element: raises "OnElementDestroy", tells clients (`inform`, message 12), lets
    // go of its players, bound handlers, data, parent, children, name and id, and frees its slot.
    // False for an element already being destroyed, one that refuses, and an unregistered one
    // whose "OnElementDestroy" was prevented without `force`.
    bool DestroyObject(CNetObject* element, bool inform, bool force);
    // Destroys every registered element in slot order; nothing is left afterwards.
    void DestroyAllObjects();
    // Every element that belongs to the resource; how many went.
    size_t DestroyElementsOf(CResource* resource);
    // IResourceRegistry: the same.
    size_t RemoveEverythingOf(CResource* resource) override { return DestroyElementsOf(resource); }

    // The element entered under the id, or null.
    CNetObject* GetElement(int32_t id) const;
    // The element the name table holds under the name, or null.
    CNetObject* GetElementFromName(std::string_view name) const;
    // The registered element in a slot, or null.
    CNetObject* GetElementInSlot(size_t slot) const;
    size_t GetElementCount() const { return m_elementCount; }
    // The registered elements whose type contains every bit of `mask`, in slot order.
    std::vector<CNetObject*> GetElementsByType(int32_t mask) const;
    // The player element of a client, or null.
    CNetObject* GetPlayerOf(const CNetMachine* machine) const;

    // ---- Streaming ----

    void SetStreamingIndex(eStreamingIndex index) { m_streamingIndex = index; }
    eStreamingIndex GetStreamingIndex() const { return m_streamingIndex; }
    // The grid's cell size: the stream-in distance most elements use is a good choice. Elements
    // that stream in from more than eight cells away are looked at for every client.
    void SetStreamingCellSize(float size);

    // Whether the element may now be created on the client: dimension, networked and
    // CanExistForMachine, distance, then "OnElementStreamIn" (which may prevent it).
    bool OnStreamObjectInForClient(CNetObject* element, CNetMachine* client);
    // One streaming pass brackets the per-client calls: the grid learns where everything is at
    // its start, and at its end every element with findSyncer and no syncer gets its owner client.
    void BeginStreamingPass();
    void EndStreamingPass();
    // Creates on a joined client with streaming enabled the elements of the type that it should
    // now have, all in one message 11, in slot order; sends message 5 when its player was among
    // them. Outside a pass the grid is brought up to date first.
    void CreateObjectsAsNeeded(CNetMachine* client, int32_t typeMask);
    // Removes from a joined client the elements it should no longer have, in one message 12.
    void DeleteFarAwayStuff(CNetMachine* client);
    // Creates one registered element on one client in a message of its own; the syncer is given
    // only after it was sent. False for an unregistered element or one the client already has.
    bool SendCreatePacket(CNetMachine* client, CNetObject* element);
    // Message 12 with the element's id to every accepted client.
    void SendDeletePacket(CNetObject* element);

    // ---- Sync ----

    // Sync of every element the client should receive, in messages 4 of at most
    // SyncMessageBudget bytes each, on channel 1. Each element's record is written once per
    // pass and copied to every client that gets it.
    void SendSync(CNetMachine* client, ePacketPriority priority, ePacketFlags flags);
    // SendSync to every joined client, from one set of records. A client whose unreliable sync
    // of an earlier pass still waits to leave is deferred instead: ServeDeferredSync serves it
    // once that has left.
    void SyncPass(ePacketPriority priority, ePacketFlags flags);
    // Serves the deferred clients whose queue has emptied, with fresh records; called every
    // frame between passes.
    void ServeDeferredSync(ePacketPriority priority, ePacketFlags flags);

    // ---- Client messages (the server's message table calls these) ----

    // Message 4: sync records, each read inside a window of exactly its declared size and
    // applied only when whole and sent by the element's syncer.
    void HandleElementSync(CNetMachine* sender, CBinaryReader& body);
    // Message 12: elements the client has removed.
    void HandleElementsReleased(CNetMachine* sender, CBinaryReader& body);
    // Message 31: the client asks to sync an element it has.
    void HandleSyncerRequest(CNetMachine* sender, CBinaryReader& body);
    // Message 33: the client allows or stops element creation for itself.
    void HandleStreamingSwitch(CNetMachine* sender, CBinaryReader& body);

    // ---- Sending ----

    // The connections of every accepted client in slot order, without `except`: never the console
    // and never a peer that has not passed the join checks.
    std::vector<NetPeer> GetClientPeers(const CNetMachine* except = nullptr) const;
    // To every accepted client, serialised once: priority 3, reliable, channel 0, marked as a
    // send to everyone. False off the server side or without a transport.
    bool SendEveryonePacket(const Packet& packet);
    // The same to every accepted client but `except`.
    bool SendPacketExcluding(const Packet& packet, const CNetMachine* except);
    // To every joined, non-console client on which the registered element is created.
    bool SendObjectRelatedPacket(const Packet& packet, const CNetObject* element);

    // ---- Data blocks ----

    // UInt16 entry count, then per entry String key, UInt8 type id, payload. Elements are written
    // as their ids.
    bool WriteData(CBinaryWriter& writer, const CArgumentMap& data);
    // Reads a data block into a new map; element values (type 6) resolve through this manager.
    // Null for a block that ends early or names a type that cannot be built.
    Strong<CArgumentMap> ReadData(CBinaryReader& reader);

    // ---- Hooks the net machines use ----

    // INetObjectResolver: the element registry answers these.
    CBaseObject* ResolveNetObject(int32_t id) override;
    int32_t GetNetObjectId(const CBaseObject* object) override;
    // Whether the element currently exists on that client.
    virtual bool IsCreatedFor(const CBaseObject* element, const CNetMachine* machine);
    // A player element carries its client's nickname as its name.
    virtual void SetNetObjectName(CBaseObject* element, const std::string& name);
    // As a script's request: inform, no force.
    virtual bool DestroyObject(CBaseObject* element);
    // A departing client's hold on elements goes: syncer, owner, created state; transient
    // elements that nobody owns any more are destroyed.
    virtual void ReleaseMachine(CNetMachine* machine);
    // Ends a client's connection with `reason`. The base asks the transport; a server runs its
    // own departure handling first.
    virtual void DisconnectMachine(CNetMachine* machine, uint32_t reason);

    // Raises an element event; false when none of its handlers ran (or there is no table).
    bool RaiseElementEvent(uint32_t which, const CArgumentArray& arguments, bool* prevented = nullptr);
    enum eElementEvent : uint32_t {
        EVENT_STREAM_IN,
        EVENT_STREAM_OUT,
        EVENT_DESTROY,
        EVENT_SET_DATA,
        EVENT_REMOVE_DATA,
        EVENT_COUNT,
    };

private:
    friend class CNetObject;

    struct tSlot {
        Strong<CNetObject> object;
        // Where streaming looks for the element (see RefreshStreamingIndex).
        uint8_t placement = 0;
        // Sync record cache: valid for the pass whose serial it carries.
        uint32_t syncSerial = 0;
        uint32_t syncOffset = 0;
        uint32_t syncLength = 0;
    };
    // Per client: the view streaming tests an element against.
    struct tClientView {
        CNetMachine* client = nullptr;
        int32_t index = -1;
        CNetObject* player = nullptr;
        int32_t dimension = -1;
        bool hasPosition = false;
        CVector3D position;
    };

    void RegisterClientFunctions();
    void RegisterElementFunctions();

    bool HasEventHandlers(uint32_t which) const;
    bool Destroy(CNetObject* element, bool inform, bool force, bool ignoreRefusal);

    // Called by elements.
    void OnCreatedChanged(CNetObject* element, int32_t index, bool created);
    void OnSyncerChanged(CNetObject* element, CNetMachine* previous, CNetMachine* current);
    void EnterId(CNetObject* element, int32_t id);
    void LeaveId(CNetObject* element, int32_t id);
    void EnterName(CNetObject* element, const std::string& name);
    void EraseName(const std::string& name, const CNetObject* onlyIf);
    // A child of an element being destroyed; deep trees are taken down without deep recursion.
    bool DestroyChild(CNetObject* child);

    int32_t AllocateId();
    bool IsClientInSlot(const CNetMachine* client, int32_t index) const;
    tClientView MakeView(CNetMachine* client) const;
    bool PassesDimension(const CNetObject* element, const tClientView& view) const;
    bool IsWithinStreamIn(const CNetObject* element, const tClientView& view) const;
    bool IsTooFarAway(const CNetObject* element, const tClientView& view) const;
    bool StreamsInFor(CNetObject* element, const tClientView& view);
    // Appends the element's record to a message 11; false (after one error line) when it cannot
    // be written or would not fit its 16-bit size.
    bool AppendCreateRecord(CBinaryWriter& message, CNetObject* element);
    // Owner handover and created bit after a client let go of the element.
    void LetGo(CNetObject* element, int32_t index);
    void RefreshStreamingIndex();
    void GatherCandidates(const tClientView& view, std::vector<uint32_t>& out);
    // The element's sync record of this pass (size, identifier, fields); false when unwritable.
    bool GetSyncRecord(uint32_t slot, const uint8_t*& data, size_t& length);
    void SendSyncTo(CNetMachine* client, ePacketPriority priority, ePacketFlags flags);
    // Whether the client's earlier unreliable sync has left; false defers it (see SyncPass).
    bool IsSyncLinkFree(CNetMachine* client);
    void SendSyncMessage(CNetMachine* client, Packet& message, uint16_t count, ePacketPriority priority,
                         ePacketFlags flags);

    CScripting* m_pScripting;
    INetSender* m_pTransport;
    CNetMachines* m_pMachines;
    bool m_bServerSide;
    ReflectedClass* m_pClientClass = nullptr;
    ReflectedClass* m_pElementClass = nullptr;
    ReflectedClass* m_pFlagsClass = nullptr;
    EventHandlers::CEventHandlers* m_pEvents = nullptr;
    std::array<Strong<EventHandlers::CEventType>, EVENT_COUNT> m_eventTypes;

    std::unique_ptr<std::array<tSlot, MaxElements>> m_pSlots;
    CElementSlotSet m_usedSlots;
    size_t m_elementCount = 0;
    // No slot below it is free.
    size_t m_freeSlotHint = 0;
    std::unordered_map<int32_t, CNetObject*> m_ids;
    std::unordered_map<std::string, CNetObject*> m_names;
    int32_t m_nextId = 0;
    // Nested destructions, and the children queued when the nesting got too deep.
    int m_destroyDepth = 0;
    std::vector<Strong<CNetObject>> m_deferredDestroy;

    // Per client slot: the elements created there, and the elements it syncs.
    std::unique_ptr<std::array<CElementSlotSet, CNetObject::MachineCount>> m_pCreatedOn;
    std::unique_ptr<std::array<CElementSlotSet, CNetObject::MachineCount>> m_pSyncedBy;
    CElementSlotSet m_withoutSyncer;

    eStreamingIndex m_streamingIndex = eStreamingIndex::GRID;
    std::unique_ptr<CStreamingGrid> m_pGrid;
    // Elements the grid cannot narrow down: looked at for every client.
    std::vector<uint32_t> m_everywhere;
    float m_gridReach = 0.0f;
    bool m_bInStreamingPass = false;
    Packet m_recordScratch;

    uint32_t m_syncSerial = 0;
    // Per client slot: the connection of a client that a pass deferred (a new client in the slot
    // is never taken for it).
    std::array<NetPeer, CNetObject::MachineCount> m_syncDeferred{};
    size_t m_syncDeferredCount = 0;
    // This pass's sync records, each written once, back to back.
    std::vector<uint8_t> m_syncArena;
    std::vector<uint8_t> m_syncWindow;
};

} // namespace Corvane3D
