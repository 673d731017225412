// Ugontree: the angular grid of a scan. Points are filed by direction into cells of
// 0.5 gon of horizontal direction by 0.5 gon of zenith angle; the correspondence
// search looks at a reference direction's cell and its eight neighbours only.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/Extended.h"
#include "index/SubCells.h"

class TCell {
 public:
  // Indices into the scan's Points, ascending once the grid is built.
  std::vector<int32_t> Items;
  int32_t Count = 0;  // fill position while the grid is built

  void SetSize(int32_t n) { Items.resize(static_cast<size_t>(n)); }
  void Add(int32_t index) { Items[static_cast<size_t>(Count++)] = index; }
  int32_t Size() const { return static_cast<int32_t>(Items.size()); }
};

class TSPole {
 public:
  static constexpr int32_t RowCount = 400;  // interior rows 0..399 (zenith angle)
  static constexpr int32_t ColCount = 800;  // interior columns 0..799 (direction)

  TSPole();
  ~TSPole();
  TSPole(const TSPole&) = delete;
  TSPole& operator=(const TSPole&) = delete;

  // The largest integer not greater than x. Exact, and much cheaper than floorl with
  // its cast, which switch the x87 rounding mode twice.
  static int32_t Floor(Extended x) {
    if (!(x > -1073741824.0L && x < 1073741824.0L)) return static_cast<int32_t>(std::floor(x));
    // Rounding to double is monotone, so the truncation is the floor or one above it.
    int32_t i = static_cast<int32_t>(static_cast<double>(x));
    if (static_cast<Extended>(i) > x) --i;
    return i;
  }

  // (Row, Col) = (Floor(Ze * 2), Floor(W * 2)).
  static void CellOf(Extended w, Extended ze, int32_t& row, int32_t& col);
  // The cell at table position (row, col), rows -1..400 and columns -1..800; border
  // entries refer to interior cells, the four corners to empty cells of their own.
  const TCell& Cell(int32_t row, int32_t col) const;
  TCell& Cell(int32_t row, int32_t col);
  // The number (row * ColCount + col) of the interior cell the table entry (row, col)
  // refers to, or -1 for a corner entry.
  int32_t InteriorId(int32_t row, int32_t col) const {
    const TCell* cell = Table[TableIndex(row, col)];
    const ptrdiff_t id = cell - Interior.data();
    return id >= 0 && id < static_cast<ptrdiff_t>(Interior.size()) ? static_cast<int32_t>(id) : -1;
  }

  // Building: count every point, size the cells, then store every index.
  void CountPoint(Extended w, Extended ze);
  void AllocateCells();
  void StorePoint(int32_t index, Extended w, Extended ze);

  // The interior cell a point of direction (w, ze) is filed in: CellOf, with a
  // direction of exactly 400 gon wrapped to column 0 and a zenith angle of exactly
  // 200 gon turned to row 399 by 200 gon, as the border entries do.
  static void FileCellOf(Extended w, Extended ze, int32_t& row, int32_t& col);

  // A grid is searched only once BuildGrid has filed its points: before that every
  // cell holds its counter, not point indices.
  bool IsBuilt() const { return Built; }
  // Last step of BuildGrid: sorts every cell into its sub-cells and marks the grid built.
  void FinishBuild(const TPole& points);
  const TSubCells& SubCells() const { return Fine; }

 private:
  static size_t TableIndex(int32_t row, int32_t col) {
    return static_cast<size_t>(row + 1) * (ColCount + 2) + static_cast<size_t>(col + 1);
  }
  std::vector<TCell> Interior;  // RowCount * ColCount cells, row-major
  TCell Corners[4];             // always empty
  std::vector<TCell*> Table;    // (RowCount + 2) * (ColCount + 2) entries
  TSubCells Fine;
  bool Built = false;
};
