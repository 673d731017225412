// Sub-cells of the angular grid: within every 0.5-gon cell the point indices are
// sorted into a square of finer cells (about two points each), so that a search with
// a small radius reads the few points near the reference instead of the whole cell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/HugePages.h"
#include "scan/ScanPoint.h"

class TSubCells {
 public:
  struct CellInfo {
    uint32_t SubFirst = 0;  // first of the cell's Side * Side + 1 entries of Sub
    uint16_t Side = 0;      // sub-cells per side; 0 for an empty cell
    // Some point of the cell lies outside the cell's own 0.5 gon by 0.5 gon (a point
    // filed at exactly 400 gon or 200 gon): it sits in an edge sub-cell, so the cell
    // must not be skipped by its nominal extent.
    uint8_t Spill = 0;
    // This cell or one of the eight around it (through the grid's table) spills.
    uint8_t NearSpill = 0;
  };

  // Sorts the indices of every interior cell (row-major, colCount columns), cell k's
  // being items[starts[k] .. starts[k + 1]). The sorted indices of cell k take the
  // same positions in Indices() as the cell's in items.
  void Build(const uint32_t* starts, const int32_t* items, int32_t cellCount, int32_t colCount,
             const TScanPoints& points);

  // Position of a value inside a cell whose lower edge is base, in sub-cell units.
  // Build and search use this one expression: it is monotone in value, which is what
  // makes the sub-cell ranges of a search box exact.
  static double Raw(double value, double base, int32_t side) {
    return (value - base) * (2.0 * side);
  }
  // The sub-cell of a raw position, clamped to the cell: monotone as well.
  static int32_t SubIndex(double raw, int32_t side) {
    if (!(raw > 0)) return 0;
    if (raw >= side) return side - 1;
    return static_cast<int32_t>(raw);
  }

  void MarkNearSpill(int32_t id) { Cells[static_cast<size_t>(id)].NearSpill = 1; }
  const CellInfo& Info(int32_t id) const { return Cells[static_cast<size_t>(id)]; }
  // Order positions [Sub[k], Sub[k + 1]) hold the indices of sub-cell k; a cell's
  // sub-cells are row-major (zenith rows, direction columns), so the sub-cells of one
  // row form one contiguous run.
  const uint32_t* SubStarts(const CellInfo& info) const { return Sub.data() + info.SubFirst; }
  const int32_t* Indices() const { return Order.data(); }

  size_t MemoryBytes() const {
    return Cells.capacity() * sizeof(CellInfo) + Sub.capacity() * sizeof(uint32_t) +
           Order.capacity() * sizeof(int32_t);
  }

 private:
  std::vector<CellInfo, THugePageAllocator<CellInfo>> Cells;
  std::vector<uint32_t, THugePageAllocator<uint32_t>> Sub;
  std::vector<int32_t, THugePageAllocator<int32_t>> Order;
};
