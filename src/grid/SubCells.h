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
    // This cell or one of the eight around it (through the grid's table) spills. A
    // cell without an entry of its own counts as near a spill when any cell spills:
    // the search then reads its neighbours the long way, which is exact as well.
    uint8_t NearSpill = 0;
  };

  // Sorts the indices of every occupied cell into its sub-cells. ids[0 .. count) are the
  // occupied cells (row * colCount + col, ascending), cell ids[k]'s indices being
  // items[starts[k] .. starts[k + 1]). The sorted indices of a cell take the same
  // positions in Indices() as the cell's in items.
  void Build(const uint32_t* ids, const uint32_t* starts, size_t count, const int32_t* items,
             int32_t rowCount, int32_t colCount, const TScanPoints& points);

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

  // The cell at (row, col) of the interior, an empty one when nothing was filed there.
  const CellInfo& Info(int32_t row, int32_t col) const {
    const TRow& r = Rows[static_cast<size_t>(row)];
    if (r.Count == Width) return Cells[r.First + static_cast<uint32_t>(col)];
    const uint16_t* first = Columns.data() + r.First;
    const uint16_t* last = first + r.Count;
    while (first < last) {  // the few columns of a sparse row, ascending
      const uint16_t* mid = first + (last - first) / 2;
      if (*mid < col)
        first = mid + 1;
      else
        last = mid;
    }
    if (first != Columns.data() + r.First + r.Count && *first == col)
      return Cells[static_cast<size_t>(first - Columns.data())];
    return Missing;
  }
  // Order positions [Sub[k], Sub[k + 1]) hold the indices of sub-cell k; a cell's
  // sub-cells are row-major (zenith rows, direction columns), so the sub-cells of one
  // row form one contiguous run.
  const uint32_t* SubStarts(const CellInfo& info) const { return Sub.data() + info.SubFirst; }
  const int32_t* Indices() const { return Order.data(); }
  // The positions of a cell's indices in Indices().
  uint32_t CellBegin(const CellInfo& info) const { return info.Side ? Sub[info.SubFirst] : 0; }
  uint32_t CellEnd(const CellInfo& info) const {
    return info.Side ? Sub[info.SubFirst + static_cast<uint32_t>(info.Side) * info.Side] : 0;
  }

  bool AnySpill() const { return Missing.NearSpill != 0; }
  // Calls f(row, col, info) for every cell with an entry of its own, occupied or not,
  // where NearSpill may be set.
  template <class F>
  void ForEachEntry(F f) {
    for (size_t row = 0; row < Rows.size(); ++row)
      for (uint32_t e = Rows[row].First; e < Rows[row].First + Rows[row].Count; ++e)
        f(static_cast<int32_t>(row), static_cast<int32_t>(Columns[e]), Cells[e]);
  }

  size_t MemoryBytes() const {
    return Rows.capacity() * sizeof(TRow) + Cells.capacity() * sizeof(CellInfo) +
           Columns.capacity() * sizeof(uint16_t) + Sub.capacity() * sizeof(uint32_t) +
           Order.capacity() * sizeof(int32_t);
  }

 private:
  // The table follows the cells in use, not the 320,000 cells of the sphere: a row
  // holding many occupied cells or many points keeps an entry for each of its columns
  // (one read per look-up), a row holding few only its occupied ones (a short binary
  // search), an empty row none. A scan of a few points then costs a few kilobytes, a full one about
  // what a table of every cell would.
  struct TRow {
    uint32_t First = 0;  // of its entries in Cells and Columns
    uint32_t Count = 0;  // Width for a row with every column
  };
  uint32_t Width = 0;  // columns of the table

  std::vector<TRow> Rows;
  std::vector<CellInfo, THugePageAllocator<CellInfo>> Cells;
  std::vector<uint16_t, THugePageAllocator<uint16_t>> Columns;  // the column of each entry
  std::vector<uint32_t, THugePageAllocator<uint32_t>> Sub;
  std::vector<int32_t, THugePageAllocator<int32_t>> Order;
  CellInfo Missing;
};
