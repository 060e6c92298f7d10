/*
 * Indexes numbered slots by 2D position in square cells, so that nearby slots can be found without
 * scanning every slot. Each slot's entry holds its cell key and its index inside that cell's
 * vector. Place and Remove can therefore update a cell in constant time by swapping with the last
 * element. Query appends the slots of every cell touching a padded square around a point; these
 * are candidates and are not filtered by distance.
 */
#include "Multiplayer/StreamingGrid.h"

#include <algorithm>
#include <cmath>

namespace Corvane3D {

CStreamingGrid::CStreamingGrid(size_t slotCount, float cellSize) : m_entries(slotCount)
{
    Reset(cellSize);
}

void CStreamingGrid::Reset(float cellSize)
{
    // A non-finite size or a size below 1 falls back to 1, which keeps every division by the cell
    // size finite.
    m_cellSize = std::isfinite(cellSize) && cellSize >= 1.0f ? cellSize : 1.0f;
    m_cells.clear();
    for (tEntry& entry : m_entries)
        entry = tEntry{};
}

bool CStreamingGrid::IsPlaceable(float x, float y)
{
    return std::isfinite(x) && std::isfinite(y) && std::fabs(double(x)) < CoordinateLimit &&
           std::fabs(double(y)) < CoordinateLimit;
}

uint64_t CStreamingGrid::Key(int64_t cx, int64_t cy)
{
    // Packs the x cell into the high 32 bits and the y cell into the low 32 bits. For example, cx
    // -1 and cy 2 give 0xFFFFFFFF00000002, and Query unpacks keys with the same casts.
    return (uint64_t(uint32_t(int32_t(cx))) << 32) | uint32_t(int32_t(cy));
}

int64_t CStreamingGrid::CellOf(double coordinate) const
{
    // Floors, so negative coordinates go down: with size 10, -0.5 falls in cell -1 and 9.9 in cell
    // 0.
    return int64_t(std::floor(coordinate / double(m_cellSize)));
}

bool CStreamingGrid::Place(uint32_t slot, float x, float y)
{
    if (slot >= m_entries.size())
        return false;
    if (!IsPlaceable(x, y)) {
        // An unplaceable position takes the slot out of the grid rather than leaving it in its old
        // cell.
        Remove(slot);
        return false;
    }
    const uint64_t key = Key(CellOf(x), CellOf(y));
    tEntry& entry = m_entries[slot];
    if (entry.placed && entry.cell == key)
        return true;
    Remove(slot);
    std::vector<uint32_t>& cell = m_cells[key];
    entry = tEntry{key, uint32_t(cell.size()), true};
    cell.push_back(slot);
    return true;
}

void CStreamingGrid::Remove(uint32_t slot)
{
    if (slot >= m_entries.size() || !m_entries[slot].placed)
        return;
    tEntry& entry = m_entries[slot];
    auto found = m_cells.find(entry.cell);
    if (found != m_cells.end()) {
        std::vector<uint32_t>& cell = found->second;
        // The last slot of the cell moves into the freed place.
        const uint32_t moved = cell.back();
        cell[entry.index] = moved;
        m_entries[moved].index = entry.index;
        cell.pop_back();
        // Empty cells are erased so that the map's size counts only occupied cells, which Query
        // relies on.
        if (cell.empty())
            m_cells.erase(found);
    }
    entry = tEntry{};
}

void CStreamingGrid::Query(float x, float y, float radius, std::vector<uint32_t>& out) const
{
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(radius) || radius < 0.0f || m_cells.empty())
        return;
    // Distances are measured in float: a point whose measured distance is below the radius may
    // lie a few units in the last place beyond it. The margin covers that many times over.
    const double reach = double(radius) * (1.0 + 1.0e-3) + 1.0;
    // Clamping the cell range to the placeable area keeps a huge radius from overflowing the int64
    // loop bounds.
    const double limit = CoordinateLimit / double(m_cellSize) + 1.0;
    const double lowX = std::max(std::floor((double(x) - reach) / m_cellSize), -limit);
    const double highX = std::min(std::floor((double(x) + reach) / m_cellSize), limit);
    const double lowY = std::max(std::floor((double(y) - reach) / m_cellSize), -limit);
    const double highY = std::min(std::floor((double(y) + reach) / m_cellSize), limit);
    if (lowX > highX || lowY > highY)
        return;
    // A query wider than the grid has cells walks the cells instead of the square.
    const double span = (highX - lowX + 1.0) * (highY - lowY + 1.0);
    // For example, a 21 by 21 square (441 cells) over 100 occupied cells walks only the 100
    // occupied cells.
    if (span > double(m_cells.size())) {
        for (const auto& [key, slots] : m_cells) {
            const auto cx = double(int32_t(uint32_t(key >> 32)));
            const auto cy = double(int32_t(uint32_t(key)));
            if (cx >= lowX && cx <= highX && cy >= lowY && cy <= highY)
                out.insert(out.end(), slots.begin(), slots.end());
        }
        return;
    }
    for (auto cx = int64_t(lowX); cx <= int64_t(highX); ++cx) {
        for (auto cy = int64_t(lowY); cy <= int64_t(highY); ++cy) {
            auto found = m_cells.find(Key(cx, cy));
            if (found != m_cells.end())
                out.insert(out.end(), found->second.begin(), found->second.end());
        }
    }
}

} // namespace Corvane3D
