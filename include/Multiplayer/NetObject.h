#pragma once
// A net object: an element that exists on the server and is replicated to clients. Every game
// element derives from it. It carries what every element has whatever its kind: id and type mask,
// replication flags, syncer, dimension, parent and children, name and resource, stream distances,
// element data and the per-client creation state. Registration, ids and streaming belong to the
// manager (CNetObjectMgr).

#include "Engine/BaseObject.h"
#include "Engine/CorvaneArguments.h"
#include "Engine/CorvaneReference.h"
#include "Engine/Mathematics/Vector.h"
#include "Multiplayer/NetMachine.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Corvane3D {

class CBinaryReader;
class CBinaryWriter;
class CNetMachine;
class CNetObjectMgr;
class CResource;
class Packet;

// The id of an element that is not registered.
inline constexpr int32_t INVALID_NETWORK_ID = -1;

// Element type masks: every class adds its own bit to those of its bases, so an element is of
// type m when every bit of m is set in its own type.
enum eElementType : int32_t {
    ELEMENT_ELEMENT = 0,
    ELEMENT_TRANSFORMABLE = 2,
    ELEMENT_ENTITY = 6,
    ELEMENT_PHYSICAL = 14,
    ELEMENT_PED = 30,
    ELEMENT_PLAYER = 94,
    ELEMENT_VEHICLE = 142,
    ELEMENT_BLIP = 258,
    ELEMENT_OBJECT = 526,
    ELEMENT_BUILDING = 1030,
    ELEMENT_TRAIN = 2190,
    ELEMENT_PICKUP = 4098,
    ELEMENT_MARKER = 8194,
    ELEMENT_DUMMY = 16386,
};

// Replication flags, one bit each; scripts see them by these names through "NetObjectFlags".
enum eNetObjectFlag : uint16_t {
    NETOBJECT_REGISTERED = 1 << 0,
    NETOBJECT_DELETING = 1 << 1,
    NETOBJECT_ON_ALL_DIMENSIONS = 1 << 2,
    NETOBJECT_FORCED_SYNCER = 1 << 3,
    NETOBJECT_FIND_SYNCER = 1 << 4,
    NETOBJECT_SEND_SYNC = 1 << 5,
    NETOBJECT_DISTANCE_STREAMING = 1 << 6,
    NETOBJECT_ALWAYS_EXIST_FOR_SYNCER = 1 << 7,
    NETOBJECT_DEFAULT_EXISTANCE = 1 << 8,
    NETOBJECT_TRANSIENT = 1 << 9,
    NETOBJECT_ONLY_SYNC_IF_DETACHED = 1 << 10,
    NETOBJECT_NETWORKED = 1 << 11,
};

// One byte per client slot.
enum eMachineState : uint8_t {
    // The element has been created on that client.
    MACHINE_STATE_CREATED = 1 << 0,
    // Sync arrived since the last sync sent to that client.
    MACHINE_STATE_SYNC_PENDING = 1 << 1,
    // The element may exist for that client.
    MACHINE_STATE_EXISTS_FOR = 1 << 2,
};

class CNetObject : public CBaseObject {
public:
    static constexpr size_t MaxChildren = 8;
    static constexpr size_t MachineCount = 256;
    // findSyncer, sendSync, defaultExistance and networked.
    static constexpr uint16_t DefaultNetFlags = 0x930;
    // A data entry (key, type byte and payload) must fit the 16-bit sizes it travels in, and so
    // must the number of entries.
    static constexpr size_t MaxDataEntrySize = 0xFFFF;
    static constexpr size_t MaxDataEntries = 0xFFFF;

    // Unregistered: id -1, flags 0x930, every client's exists-for bit set. Takes the "Element"
    // class from the manager; the manager must outlive the element.
    explicit CNetObject(CNetObjectMgr* manager);

    // An element value (type 6) that resolves through the manager.
    CArgument* CreateArgument() override;

    // ---- Virtual operations, in this order; element classes append theirs after them. ----

    // Moves the element under a new parent (or none). Refused (false, nothing changed) for the
    // current parent, for the element itself or one of its descendants (a cycle), and for a
    // parent whose child slots are all taken. Tells clients (message 15).
    virtual bool SetParent(CNetObject* parent);
    // Called by the manager when the element is destroyed: detaches it from its parent, destroys
    // or detaches its children and erases its name from the name table.
    virtual void Remove();
    // The create record after the identifier: this head (syncer, parent id, dimension, name,
    // data block), then each class's fields. Reading stores nothing unless the head was whole.
    virtual bool ReadCreatePacket(CBinaryReader& reader);
    // The sync record after the identifier. `reader` holds exactly the record's bytes. An
    // override reads all its fields first, then calls this base (which checks that no byte is
    // left and records the activity time) and applies what it read only when that is true: a
    // record that is shorter or longer than its fields changes nothing.
    virtual bool ReadSyncPacket(CBinaryReader& reader);
    // False when the record cannot be written (a data value without a wire form); the caller
    // discards what was written.
    virtual bool WriteCreatePacket(CBinaryWriter& writer);
    // The base writes nothing and records the activity time; classes write their sync fields.
    virtual bool WriteSyncPacket(CBinaryWriter& writer);
    virtual bool CanBeDeleted() const;
    // Whether sync is relayed at all: sendSync and networked, and not while attached when
    // onlySyncIfDetached is set.
    virtual bool CanSendSync() const;
    // Whether this client gets the element's sync: as above, and only from a syncer that is
    // another client; not while attached to a parent that the client has, with onlySyncIfDetached.
    virtual bool CanSendSync(const CNetMachine* machine) const;
    virtual bool CanBeSyncer(const CNetMachine* machine) const;
    // Networked, and both the client's exists-for bit and defaultExistance set. A ped in a vehicle
    // refines this: it exists where its vehicle is created.
    virtual bool CanExistForMachine(const CNetMachine* machine) const;
    // The four answer false in the base; elements with a place in the world override them.
    virtual bool SetPosition(const CVector3D& position);
    virtual bool GetPosition(CVector3D& position) const;
    virtual bool SetRotation(const CVector3D& rotation);
    virtual bool GetRotation(CVector3D& rotation) const;
    // Hooks that registration runs; empty on the server.
    virtual void OnCreated();
    virtual void CreateNetSyncData();
    virtual void CreateNetBlender();

    // ---- Identity ----

    CNetObjectMgr* GetManager() const { return m_pManager; }
    int32_t GetType() const { return m_type; }
    // Every bit of `mask` is in the type (so every element is of type 0).
    bool IsType(int32_t mask) const { return (m_type & mask) == mask; }
    int32_t GetId() const { return m_id; }
    // Leaves the manager's id table under the old id and enters it under the new one (-1 enters
    // nothing); a later element entered under an id replaces the earlier one there.
    void SetId(int32_t id);
    // Not registered: the element exists on the server only.
    bool IsLocal() const { return m_id == INVALID_NETWORK_ID; }
    bool IsRegistered() const { return HasNetFlag(NETOBJECT_REGISTERED); }
    bool IsDeleting() const { return HasNetFlag(NETOBJECT_DELETING); }
    // Where the element lives in the manager's slots while registered; -1 otherwise.
    int32_t GetSlot() const { return m_slot; }

    CResource* GetResource() const;
    void SetResource(CResource* resource);

    // Written into create and sync records and read from clients' sync records (ms since start).
    uint32_t GetLastActivity() const { return m_lastActivity; }
    void SetLastActivity(uint32_t ticks) { m_lastActivity = ticks; }

    // ---- Flags and per-client state ----

    uint16_t GetNetFlags() const { return m_netFlags; }
    // Changes only the bits; nothing is sent.
    void SetNetFlags(uint16_t flags) { m_netFlags = flags; }
    bool HasNetFlag(uint16_t flag) const { return (m_netFlags & flag) != 0; }
    void SetNetFlag(uint16_t flag, bool set);

    uint8_t GetMachineState(int32_t index) const;
    bool IsCreatedFor(int32_t index) const { return (GetMachineState(index) & MACHINE_STATE_CREATED) != 0; }
    bool IsCreatedFor(const CNetMachine* machine) const;
    // Keeps the manager's per-client index of created elements in step; only the manager's
    // streaming and clean-up change it.
    void SetCreatedFor(int32_t index, bool created);
    bool IsSyncPendingFor(int32_t index) const
    {
        return (GetMachineState(index) & MACHINE_STATE_SYNC_PENDING) != 0;
    }
    void SetSyncPendingFor(int32_t index, bool pending);
    // Fresh sync arrived: pending for every client.
    void SetSyncPendingForAll();
    bool ExistsFor(int32_t index) const { return (GetMachineState(index) & MACHINE_STATE_EXISTS_FOR) != 0; }
    void SetExistsFor(int32_t index, bool exists);
    // Sets the exists-for bit for every client.
    void ClearExistsFor();
    // Back to the state of a client that never had the element: only the exists-for bit.
    void ResetMachineState(int32_t index);

    // The client whose slot owns the element's presence on clients, or -1.
    int32_t GetOwnerIndex() const { return m_ownerIndex; }
    void SetOwnerIndex(int32_t index) { m_ownerIndex = index; }
    // The next higher client slot on which the element is created, or -1: who takes over when
    // the owner at `index` lets go of it.
    int32_t FindOwnerAfter(int32_t index) const;

    // ---- Syncer ----

    CNetMachine* GetSyncer() const { return m_pSyncer.Get(); }
    // The syncer's slot, or -1.
    int32_t GetSyncerId() const;
    // Makes the client (or none) the syncer and tells clients (message 13) when it changed. With
    // a client, forcedSyncer becomes `forced`; with none it is cleared, and a transient element
    // then also loses alwaysExistForSyncer.
    void SetSyncer(CNetMachine* machine, bool forced);
    // The client in that slot (none for any index outside 0 to 255), unless forcedSyncer is set.
    void SetSyncerId(int32_t index);

    // ---- Dimension, parent and children ----

    int32_t GetDimension() const { return m_dimension; }
    // Stores a different dimension and tells clients (message 28).
    void SetDimension(int32_t dimension);
    // The parent's dimension when attached, else the element's own: what streaming compares.
    int32_t GetStreamingDimension() const;
    CNetObject* GetParent() const { return m_pParent; }
    // The parent id a create record named, kept until registration looks it up once.
    int32_t GetParentId() const { return m_parentId; }
    void SetParentId(int32_t id) { m_parentId = id; }
    size_t GetChildCount() const { return m_childCount; }
    // The child in a slot (0 to 7), or null.
    CNetObject* GetChild(size_t slot) const { return slot < MaxChildren ? m_children[slot] : nullptr; }
    // Whether `element` is this element or lies below it.
    bool IsSelfOrAncestorOf(const CNetObject* element) const;

    // ---- Name ----

    bool HasName() const { return m_name.has_value(); }
    // Empty when there is none.
    const std::string& GetName() const;
    // Renames (null clears). The name table finds the element last given a name; a registered
    // element tells clients (message 18).
    void SetName(const char* text);
    void SetName(std::string_view text);
    void ClearName();

    // ---- Streaming ----

    float GetStreamInDistance() const { return m_streamInDistance; }
    void SetStreamInDistance(float distance) { m_streamInDistance = distance; }
    float GetStreamOutDistance() const { return m_streamOutDistance; }
    void SetStreamOutDistance(float distance) { m_streamOutDistance = distance; }
    // The straight-line distance between the element and the client's player; false when the
    // client has no player or either position is unavailable.
    bool GetDistanceToMachine(CNetMachine* machine, float& distance) const;
    // The same against a position; false when the element has none.
    bool GetDistanceTo(const CVector3D& position, float& distance) const;

    // ---- Element data ----

    // Whether a value may be stored under the key: it has a wire form (no instances, arrays of
    // at most 255 items, nesting within the limit) and the entry fits its 16-bit size. Nil
    // (a removal) is always storable.
    static bool IsStorable(std::string_view key, const CArgument* value);
    // Stores a clone of the value (nil removes the key), telling clients first when `sync` is set
    // (message 22), then raises "OnElementSetData". False, with nothing stored, sent or raised,
    // for a value that is not storable or a key that would be one too many.
    bool SetData(std::string_view key, const CArgument* value, bool sync);
    // Borrowed; null when absent.
    CArgument* GetData(std::string_view key) const;
    // When the key existed: removes it, tells clients (message 22 without a value) and raises
    // "OnElementRemoveData".
    bool RemoveData(std::string_view key);
    // Empties the store and tells clients (message 23); raises nothing.
    void ClearData();
    // Empties the store silently (destruction).
    void DiscardData();
    const CArgumentMap& GetDataMap() const { return *m_pData; }

    // Int32 type, Int32 id.
    bool WriteIdentifier(CBinaryWriter& writer) const;

protected:
    // Reports the assertions of an element destroyed while still registered or attached.
    ~CNetObject() override;

    // Each class adds its bit to those of its base in its constructor.
    void SetType(int32_t type) { m_type = type; }

private:
    friend class CNetObjectMgr;

    // The manager enters the element into its slots and takes it out again.
    void SetSlot(int32_t slot) { m_slot = slot; }
    // Unlinks the element from its parent's slots without telling anyone.
    void DetachFromParent();
    // Sends a change message about this element to the clients that have it.
    void SendToClientsWithElement(const Packet& packet);

    CNetObjectMgr* m_pManager;
    // A resource is a CBaseObject; held as one so that this header needs no resource header.
    Weak<CBaseObject> m_pResource;
    int32_t m_type = ELEMENT_ELEMENT;
    int32_t m_id = INVALID_NETWORK_ID;
    int32_t m_slot = -1;
    Weak<CNetMachine> m_pSyncer;
    int32_t m_parentId = INVALID_NETWORK_ID;
    int32_t m_dimension = 0;
    CNetObject* m_pParent = nullptr;
    std::array<CNetObject*, MaxChildren> m_children{};
    size_t m_childCount = 0;
    std::optional<std::string> m_name;
    uint32_t m_lastActivity = 0;
    uint16_t m_netFlags = DefaultNetFlags;
    int32_t m_ownerIndex = -1;
    std::array<uint8_t, MachineCount> m_machineState;
    float m_streamInDistance = 0.0f;
    float m_streamOutDistance;
    Strong<CArgumentMap> m_pData;
};

} // namespace Corvane3D
