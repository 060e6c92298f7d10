#pragma once
// A set of element slots held as bits: which elements a client has, which a client syncs. Walking
// it visits slots in ascending order, the order of every element message.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace Corvane3D {

class CElementSlotSet {
public:
    static constexpr size_t SlotCount = 16384;

    void Set(size_t slot)
    {
        if (slot < SlotCount)
            m_words[slot / 64] |= uint64_t(1) << (slot % 64);
    }
    void Clear(size_t slot)
    {
        if (slot < SlotCount)
            m_words[slot / 64] &= ~(uint64_t(1) << (slot % 64));
    }
    void Assign(size_t slot, bool set) { set ? Set(slot) : Clear(slot); }
    bool Test(size_t slot) const { return slot < SlotCount && (m_words[slot / 64] >> (slot % 64)) & 1; }
    void Reset() { m_words.fill(0); }
    bool Any() const
    {
        for (uint64_t word : m_words) {
            if (word)
                return true;
        }
        return false;
    }
    // The lowest slot at or above `from` that is in the set, or SlotCount.
    size_t FindFrom(size_t from) const
    {
        if (from >= SlotCount)
            return SlotCount;
        size_t index = from / 64;
        uint64_t word = m_words[index] & (~uint64_t(0) << (from % 64));
        for (;;) {
            if (word)
                return index * 64 + size_t(std::countr_zero(word));
            if (++index == m_words.size())
                return SlotCount;
            word = m_words[index];
        }
    }
    // Calls `visit(slot)` for every slot in ascending order. The set may change during the walk:
    // a slot cleared before its turn is not visited, a slot set after it is.
    template <typename Visit>
    void ForEach(Visit&& visit) const
    {
        for (size_t slot = FindFrom(0); slot < SlotCount; slot = FindFrom(slot + 1))
            visit(slot);
    }

private:
    std::array<uint64_t, SlotCount / 64> m_words{};
};

} // namespace Corvane3D
