#pragma once
// The scriptable engine object: reference counted, weakly referenceable, with one record per
// script engine (keyed by engine id) that may keep it alive while a script wrapper exists.

#include "Engine/RefCounted.h"

#include <cstdint>
#include <memory>
#include <unordered_set>
#include <vector>

namespace Corvane3D {

class CArgument;
class ReflectedClass;

// A script engine's per-object record; every engine (and the native module interface) implements
// it for the objects its scripts can see.
class IUserData {
public:
    virtual ~IUserData() = default;
    // The object's count reached zero. True when a script wrapper of it is still alive: the object
    // then stays, dormant with count 0, until the engine reports the wrapper gone through
    // CBaseObject::FinishUserData. Every record is asked, so each engine can drop its own hold on
    // its wrapper.
    virtual bool Destruct() { return false; }
};

// Fixed-size slot pool that objects may be carved from (see CBaseObject::Obliterate).
class CSlotPool;

class CBaseObject : public CRefCounted {
public:
    CBaseObject() = default;

    int32_t Release() override;
    virtual ReflectedClass* GetReflectedClass() const { return m_reflectedClass; }
    // A new script value referring to this object (one reference handed to the caller): by
    // default an instance value holding a strong reference; elements return element values.
    virtual CArgument* CreateArgument();

    // Destroys the object now, whatever its count.
    void Obliterate();

    // Registers the address of a pointer variable that is nulled when this object dies.
    void CreateReference(CBaseObject** slot);
    void RemoveReference(CBaseObject** slot);

    bool IsDestroying() const { return m_destroying; }

    void SetPrivate(void* data) { m_private = data; }
    void* GetPrivate() const { return m_private; }

    void SetReflectedClass(ReflectedClass* reflectedClass) { m_reflectedClass = reflectedClass; }

    // Engine records by engine id (CScriptingVM::GetEngineId), owned by the object and destroyed
    // with it in the order they were attached. Setting a record replaces (and destroys) the
    // engine's earlier one; a null record removes it.
    void SetUserData(uint32_t engineId, std::unique_ptr<IUserData> record);
    IUserData* GetUserData(uint32_t engineId) const;
    // The engine's wrapper whose record vetoed a destruction is gone: its record is dropped, and a
    // dormant object (count 0) that no other record keeps waiting is destroyed. An object that
    // native code took back meanwhile lives on and gets a new record when it next reaches a script.
    void FinishUserData(uint32_t engineId);

    void SetSlotPool(CSlotPool* pool) { m_slotPool = pool; }

protected:
    ~CBaseObject() override;

private:
    struct tUserDataEntry {
        uint32_t engineId;
        // Set while the record's Destruct answered that the engine will finish the object.
        bool waiting;
        std::unique_ptr<IUserData> record;
    };

    void NullWeakSlots();
    // Asks every record whether its engine finishes the object; true when one does.
    bool RecordsVetoDestruction();
    void DestroyUserData();

    bool m_destroying = false;
    void* m_private = nullptr;
    std::vector<tUserDataEntry> m_userData;
    std::unordered_set<CBaseObject**> m_weakSlots;
    CSlotPool* m_slotPool = nullptr;
    ReflectedClass* m_reflectedClass = nullptr;
};

// An array of equal-sized slots with one record per slot. Objects placed in it return their
// slot on destruction instead of freeing memory.
class CSlotPool {
public:
    CSlotPool(size_t slotSize, size_t slotCount);
    ~CSlotPool();
    CSlotPool(const CSlotPool&) = delete;
    CSlotPool& operator=(const CSlotPool&) = delete;

    // Storage for an object of `bytes` bytes (a run of slots), or null when full.
    void* Allocate(size_t bytes);
    // Returns the run that starts at `address`; addresses outside or off a boundary are ignored.
    void Free(void* address);

    size_t GetUsedSlots() const { return m_used; }

private:
    struct Record {
        uint16_t inUse;
        uint16_t runLength;
    };
    size_t m_slotSize;
    size_t m_slotCount;
    std::unique_ptr<unsigned char[]> m_storage;
    std::unique_ptr<Record[]> m_records;
    long m_firstFree = 0;
    size_t m_used = 0;
};

} // namespace Corvane3D
