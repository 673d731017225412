// The angular grid of a scan, its index for the correspondence search. Points are filed
// by direction into cells of 0.5 gon of horizontal direction by 0.5 gon of zenith angle;
// the search looks at a reference direction's cell and its eight neighbours only. A grid
// refers to the points it was built over, which must outlive it unchanged (the scan set
// owns both).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/Extended.h"
#include "grid/SubCells.h"

// One cell of a built grid as its users see it: the indices into the scan's Points of
// the points filed in it, in the order of the cell's sub-cells (ascending within each
// sub-cell). A view into the grid's one index array, valid as long as the grid.
class TGridCell {
 public:
  // The cell's number: row * ColCount + col for an interior cell, InteriorCount + k for
  // the k-th corner. Border entries give the number of the cell they refer to.
  int32_t Id = -1;
  std::span<const int32_t> Items;

  int32_t Size() const { return static_cast<int32_t>(Items.size()); }
};

// A cache line of its own: every search reads its tables' bounds.
class alignas(64) TAngularGrid {
 public:
  static constexpr int32_t RowCount = 400;  // interior rows 0..399 (zenith angle)
  static constexpr int32_t ColCount = 800;  // interior columns 0..799 (direction)
  static constexpr int32_t InteriorCount = RowCount * ColCount;
  static constexpr int32_t CellCount = InteriorCount + 4;  // and the four empty corners

  // How the points are sorted into their cells: by counting (a table of every cell,
  // for a while, in time to the table) or by sorting (in time to the points). Both file
  // the same; Auto counts for a scan of many points.
  enum class TFiling { Auto, Counting, Sorting };

  // Files every point; the grid refers to `points` from then on.
  explicit TAngularGrid(const TScanPoints& points, TFiling filing = TFiling::Auto);
  ~TAngularGrid();
  TAngularGrid(const TAngularGrid&) = delete;
  TAngularGrid& operator=(const TAngularGrid&) = delete;

  // The largest integer not greater than x. Exact, and much cheaper than floorl with
  // its cast, which switch the x87 rounding mode twice.
  static int32_t Floor(Extended x) {
    if (!(x > -1073741824.0L && x < 1073741824.0L)) return static_cast<int32_t>(std::floor(x));
    // Rounding to double is monotone, so the truncation is the floor or one above it.
    int32_t i = static_cast<int32_t>(static_cast<double>(x));
    if (static_cast<Extended>(i) > x) --i;
    return i;
  }

  // Floor(v * 2) of a stored value read from its bits, with no x87 work; the same
  // number as Floor(v * 2), since doubling is exact. False for what the bits do not
  // settle at once (a negative value, NaN, infinity, 2^29 or more, an unnormal):
  // Floor takes those.
  static bool FloorTwice(const TExt10& v, int32_t& out) {
    const uint32_t signExponent = v.SignExponent();
    const uint64_t significand = v.Significand();
    if (signExponent >= 0x8000) return false;
    if (signExponent != 0 && (significand >> 63) == 0) return false;
    const int exponent = static_cast<int>(signExponent) - 16383;  // v = sig * 2^(exponent - 63)
    if (exponent > 28) return false;
    const int shift = 62 - exponent;  // 2v = sig * 2^-shift
    out = shift >= 64 ? 0 : static_cast<int32_t>(significand >> shift);
    return true;
  }

  // (Row, Col) = (Floor(Ze * 2), Floor(W * 2)).
  static void CellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
    row = Floor(ze * 2);
    col = Floor(w * 2);
  }

  // The number of the cell at table position (row, col), rows -1..400 and columns
  // -1..800: border entries refer to interior cells, the four corners to empty cells
  // of their own.
  static int32_t CellId(int32_t row, int32_t col) {
    if (row >= 0 && row < RowCount) {
      // The direction wraps at 400 gon.
      if (col < 0)
        col += ColCount;
      else if (col >= ColCount)
        col -= ColCount;
      return row * ColCount + col;
    }
    if (col < 0 || col >= ColCount) return InteriorCount + (row < 0 ? 0 : 2) + (col < 0 ? 0 : 1);
    // Beyond the zenith and the nadir the direction is turned by 200 gon.
    return (row < 0 ? 0 : RowCount - 1) * ColCount + (col + ColCount / 2) % ColCount;
  }
  // The interior cell the table entry (row, col) refers to, or -1 for a corner entry.
  static int32_t InteriorId(int32_t row, int32_t col) {
    const int32_t id = CellId(row, col);
    return id < InteriorCount ? id : -1;
  }
  TGridCell Cell(int32_t row, int32_t col) const {
    const int32_t id = CellId(row, col);
    if (id >= InteriorCount) return TGridCell{id, {}};
    const TSubCells::CellInfo& info = Fine.Info(id / ColCount, id % ColCount);
    const uint32_t first = Fine.CellBegin(info);
    return TGridCell{id,
                     std::span<const int32_t>(Fine.Indices() + first, Fine.CellEnd(info) - first)};
  }

  // The interior cell a point of direction (w, ze) is filed in: CellOf, with a
  // direction of exactly 400 gon wrapped to column 0 and a zenith angle of exactly
  // 200 gon turned to row 399 by 200 gon, as the border entries do.
  static void FileCellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
    CellOf(w, ze, row, col);
    FoldBorder(row, col);
  }

  // FileCellOf(point.W, point.Ze), read from the stored bits where they settle it.
  static void FileCellOfPoint(const TScanPoint& point, int32_t& row, int32_t& col) {
    if (!FloorTwice(point.Ze, row)) row = Floor(point.Ze * 2);
    if (!FloorTwice(point.W, col)) col = Floor(point.W * 2);
    FoldBorder(row, col);
  }
  const TSubCells& SubCells() const { return Fine; }

  const TScanPoints& Points() const { return *Source; }

  size_t MemoryBytes() const { return Fine.MemoryBytes(); }

 private:
  // 400 gon wraps to column 0; 200 gon turns to row 399 by 200 gon.
  static void FoldBorder(int32_t& row, int32_t& col) {
    if (col >= ColCount) col -= ColCount;
    if (row >= RowCount) {
      row = RowCount - 1;
      col = (col + ColCount / 2) % ColCount;
    }
  }

  // Building: the points' indices grouped by cell (cells ascending, indices ascending
  // within each), the list of occupied cells with where each one's indices begin; then
  // every cell sorted into its sub-cells, which keep the indices (the grouping goes).
  // A point's cell is FileCellOfPoint's. Nothing is kept per empty cell: a grid costs
  // in step with its points and the cells they occupy.
  using TIndices = std::vector<int32_t, THugePageAllocator<int32_t>>;
  static void FileByCounting(const TScanPoints& points, TIndices& items, std::vector<uint32_t>& ids,
                             std::vector<uint32_t>& starts);
  static void FileBySorting(const TScanPoints& points, TIndices& items, std::vector<uint32_t>& ids,
                            std::vector<uint32_t>& starts);
  void MarkNearSpills();

  TSubCells Fine;
  const TScanPoints* Source;
};
