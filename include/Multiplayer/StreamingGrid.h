#pragma once
// Element slots by square cells of the ground plane (x, y), so that the elements that may be near
// a client are found by looking at a few cells instead of at every element. It only narrows the
// search: the streaming rule itself decides every creation.

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Corvane3D {

class CStreamingGrid {
public:
    // Coordinates beyond this (and any that are not finite) have no cell; the manager keeps such
    // elements aside and looks at them for every client.
    static constexpr double CoordinateLimit = 1.0e9;

    // `slotCount` bounds the slots; `cellSize` is the side of a cell (at least 1).
    CStreamingGrid(size_t slotCount, float cellSize);

    float GetCellSize() const { return m_cellSize; }
    // Empties the grid and changes the cell size.
    void Reset(float cellSize);

    static bool IsPlaceable(float x, float y);
    // Puts the slot into the cell of (x, y), leaving its previous cell; false (and the slot out of
    // the grid) for a point that has no cell or a slot out of range.
    bool Place(uint32_t slot, float x, float y);
    void Remove(uint32_t slot);
    bool IsPlaced(uint32_t slot) const { return slot < m_entries.size() && m_entries[slot].placed; }

    // Appends every slot whose cell meets the square of half side `radius` around (x, y). A point
    // within `radius` of (x, y), as float arithmetic measures it, is always among them: the
    // square is widened by a margin for rounding. Nothing for a centre or radius that is not finite.
    void Query(float x, float y, float radius, std::vector<uint32_t>& out) const;

    size_t GetCellCount() const { return m_cells.size(); }

private:
    struct tEntry {
        uint64_t cell = 0;
        uint32_t index = 0;
        bool placed = false;
    };

    static uint64_t Key(int64_t cx, int64_t cy);
    int64_t CellOf(double coordinate) const;

    float m_cellSize;
    std::unordered_map<uint64_t, std::vector<uint32_t>> m_cells;
    std::vector<tEntry> m_entries;
};

} // namespace Corvane3D
