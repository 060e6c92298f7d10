/*
 * Manages the lifetime of reference-counted objects that carry per-engine user-data records and
 * weak slots, and provides a fixed-slot pool the objects can live in. When Release drops the count
 * to zero, every record is asked through Destruct whether to keep the object. A record that says
 * yes leaves its entry waiting, and the object is destroyed only once FinishUserData clears the
 * last waiting entry. Destruction always goes through Obliterate, which either deletes the object
 * or destroys it in place and returns its slots to the CSlotPool it came from.
 */
#include "Engine/BaseObject.h"

#include <cstring>
#include <new>

namespace Corvane3D {

// Returns the count left after this release, so a previous count of 3 returns 2 and does nothing
// else. Only a previous count of 1 or less goes on to the destruction checks.
int32_t CBaseObject::Release()
{
    const int32_t previous = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
    if (previous > 1)
        return previous - 1;
    // A destructor callback that takes and drops a temporary reference lands here.
    if (m_destroying)
        return 0;
    // A live script wrapper vetoes: its engine finishes the object later.
    if (RecordsVetoDestruction())
        return 0;
    Obliterate();
    return 0;
}

// Every record is asked, not only those up to the first veto, so each entry's waiting flag is set
// afresh. FinishUserData reads these flags later to see whether another engine still holds the
// object.
bool CBaseObject::RecordsVetoDestruction()
{
    bool veto = false;
    // By index: a record's answer may run code that attaches or drops records.
    for (size_t i = 0; i < m_userData.size(); ++i) {
        tUserDataEntry& entry = m_userData[i];
        entry.waiting = entry.record && entry.record->Destruct();
        veto = veto || m_userData[i].waiting;
    }
    return veto;
}

void CBaseObject::SetUserData(uint32_t engineId, std::unique_ptr<IUserData> record)
{
    // The displaced record is kept here until the function returns, so its destructor runs only
    // after the list is already updated.
    std::unique_ptr<IUserData> replaced;
    for (auto entry = m_userData.begin(); entry != m_userData.end(); ++entry) {
        if (entry->engineId != engineId)
            continue;
        replaced = std::move(entry->record);
        // A null record removes the engine's entry. For an engine with no entry, a null record
        // adds nothing.
        if (record)
            entry->record = std::move(record);
        else
            m_userData.erase(entry);
        return;
    }
    if (record)
        m_userData.push_back(tUserDataEntry{engineId, false, std::move(record)});
}

IUserData* CBaseObject::GetUserData(uint32_t engineId) const
{
    for (const tUserDataEntry& entry : m_userData) {
        if (entry.engineId == engineId)
            return entry.record.get();
    }
    return nullptr;
}

// Called when an engine whose record vetoed is done with the object. Its entry is dropped, and the
// object is destroyed if no references remain and no other entry is still waiting. During
// destruction it does nothing, because the destructor is removing the records itself.
void CBaseObject::FinishUserData(uint32_t engineId)
{
    if (m_destroying)
        return;
    std::unique_ptr<IUserData> finished;
    bool othersWaiting = false;
    for (auto entry = m_userData.begin(); entry != m_userData.end();) {
        if (entry->engineId == engineId) {
            finished = std::move(entry->record);
            entry = m_userData.erase(entry);
            continue;
        }
        othersWaiting = othersWaiting || entry->waiting;
        ++entry;
    }
    if (GetRefCount() == 0 && !othersWaiting)
        Obliterate();
}

void CBaseObject::Obliterate()
{
    m_destroying = true;
    // Objects that are not in a pool are freed with delete. Pooled ones are destroyed in place and
    // their slots are returned.
    if (!m_slotPool) {
        delete this;
        return;
    }
    // The pool pointer is a member, so it is read before the destructor ends the object's
    // lifetime.
    CSlotPool* pool = m_slotPool;
    this->~CBaseObject();
    pool->Free(this);
}

void CBaseObject::CreateReference(CBaseObject** slot)
{
    if (slot)
        m_weakSlots.insert(slot);
}

void CBaseObject::RemoveReference(CBaseObject** slot)
{
    m_weakSlots.erase(slot);
}

void CBaseObject::NullWeakSlots()
{
    for (CBaseObject** slot : m_weakSlots)
        *slot = nullptr;
    m_weakSlots.clear();
}

CBaseObject::~CBaseObject()
{
    m_destroying = true;
    NullWeakSlots();
    DestroyUserData();
    // The records' callbacks may have registered further weak slots.
    NullWeakSlots();
    // Swapping with an empty set releases the set's memory as well as its elements.
    std::unordered_set<CBaseObject**>().swap(m_weakSlots);
}

void CBaseObject::DestroyUserData()
{
    // Each record leaves the list before it is destroyed: its callbacks may look the object's
    // records up, or attach new ones, which go too.
    while (!m_userData.empty()) {
        std::vector<tUserDataEntry> records;
        records.swap(m_userData);
        for (tUserDataEntry& entry : records)
            entry.record.reset();
    }
}

// A slot size of 0 is taken as 1, so Allocate never divides by zero. The slot records start
// value-initialised.
CSlotPool::CSlotPool(size_t slotSize, size_t slotCount)
    : m_slotSize(slotSize ? slotSize : 1),
      m_slotCount(slotCount),
      m_storage(new unsigned char[m_slotSize * slotCount]),
      m_records(new Record[slotCount]())
{
}

CSlotPool::~CSlotPool() = default;

void* CSlotPool::Allocate(size_t bytes)
{
    // Bytes are rounded up to whole slots, so with 16-byte slots a 40-byte request takes a run of
    // 3. A zero-byte request, a run too long for the 16-bit run length, or a full pool gets null.
    const size_t run = (bytes + m_slotSize - 1) / m_slotSize;
    if (run == 0 || run > 0xFFFF || m_firstFree < 0)
        return nullptr;
    // Slots are searched first-fit from the lowest free slot. When a used slot turns up i slots
    // into a candidate, start jumps past it: with start 5 and slot 7 used, the next candidate is
    // 8.
    for (size_t start = size_t(m_firstFree); start + run <= m_slotCount; ++start) {
        size_t i = 0;
        while (i < run && !m_records[start + i].inUse)
            ++i;
        if (i != run) {
            start += i;
            continue;
        }
        for (i = 0; i < run; ++i)
            m_records[start + i].inUse = 1;
        // Only the first slot of a run stores its length, so Free must be given that first slot's
        // address.
        m_records[start].runLength = uint16_t(run);
        m_used += run;
        // An allocation elsewhere leaves m_firstFree on a slot that is still free. An allocation
        // at m_firstFree moves it to the first free slot after the run, or to -1 when none is
        // left.
        if (long(start) == m_firstFree) {
            size_t next = start + run;
            while (next < m_slotCount && m_records[next].inUse)
                ++next;
            m_firstFree = next < m_slotCount ? long(next) : -1;
        }
        return m_storage.get() + start * m_slotSize;
    }
    return nullptr;
}

void CSlotPool::Free(void* address)
{
    auto* bytes = static_cast<unsigned char*>(address);
    unsigned char* base = m_storage.get();
    // Addresses outside the storage or off a slot boundary are ignored. An address inside a run
    // but not at its start reads a run length of 0 and frees nothing.
    if (bytes < base || bytes >= base + m_slotSize * m_slotCount)
        return;
    const size_t offset = size_t(bytes - base);
    if (offset % m_slotSize != 0)
        return;
    const size_t index = offset / m_slotSize;
    const size_t run = m_records[index].runLength;
    for (size_t i = 0; i < run && index + i < m_slotCount; ++i)
        m_records[index + i].inUse = 0;
    m_records[index].runLength = 0;
    if (m_firstFree < 0 || long(index) < m_firstFree)
        m_firstFree = long(index);
    m_used -= run;
}

} // namespace Corvane3D
