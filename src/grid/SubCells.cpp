#include "grid/SubCells.h"

#include <algorithm>
#include <cmath>

namespace {

// About two points per sub-cell: fewer sub-cells cost reads, more cost memory.
int32_t SideFor(size_t n) {
  if (n == 0) return 0;
  const long side = std::lround(std::sqrt(static_cast<double>(n) / 2.0));
  return static_cast<int32_t>(std::clamp(side, 1L, 4096L));
}

}  // namespace

void TSubCells::Build(const uint32_t* ids, const uint32_t* starts, size_t count,
                      const int32_t* items, int32_t rowCount, int32_t colCount,
                      const TScanPoints& points) {
  const auto width = static_cast<uint32_t>(colCount);
  Width = width;
  // A row keeps every column once a sixteenth of them is occupied (at most 16 entries
  // per occupied cell) or once it holds 4 points per column (at most 3 bytes a point):
  // the look-ups of a large scan stay one read, with no search among columns.
  const uint32_t denseRowCells = std::max<uint32_t>(1, width / 16);
  const size_t denseRowPoints = size_t{4} * width;
  Rows.assign(static_cast<size_t>(rowCount), TRow{});
  std::vector<size_t> rowPoints(Rows.size(), 0);
  for (size_t k = 0; k < count; ++k) {
    ++Rows[ids[k] / width].Count;
    rowPoints[ids[k] / width] += starts[k + 1] - starts[k];
  }
  uint32_t entries = 0;
  for (size_t r = 0; r < Rows.size(); ++r) {
    TRow& row = Rows[r];
    if (row.Count >= denseRowCells || rowPoints[r] >= denseRowPoints) row.Count = width;
    row.First = entries;
    entries += row.Count;
  }
  Cells.assign(entries, CellInfo{});
  Columns.assign(entries, 0);
  for (const TRow& row : Rows)
    if (row.Count == width)
      for (uint32_t c = 0; c < width; ++c) Columns[row.First + c] = static_cast<uint16_t>(c);
  // Where each occupied cell's entry lies; sparse rows are filled in ascending order.
  std::vector<uint32_t> entryOf(count);
  {
    std::vector<uint32_t> fill(Rows.size(), 0);
    for (size_t k = 0; k < count; ++k) {
      const uint32_t row = ids[k] / width, col = ids[k] % width;
      const TRow& r = Rows[row];
      const uint32_t e = r.Count == width ? r.First + col : r.First + fill[row]++;
      Columns[e] = static_cast<uint16_t>(col);
      entryOf[k] = e;
    }
  }
  size_t subTotal = 0, largest = 0;
  for (size_t k = 0; k < count; ++k) {
    const size_t n = starts[k + 1] - starts[k];
    const int32_t side = SideFor(n);
    CellInfo& info = Cells[entryOf[k]];
    info.SubFirst = static_cast<uint32_t>(subTotal);
    info.Side = static_cast<uint16_t>(side);
    if (side > 0) subTotal += static_cast<size_t>(side) * static_cast<size_t>(side) + 1;
    largest = std::max(largest, n);
  }
  Sub.assign(subTotal, 0);
  Order.resize(count > 0 ? starts[count] : 0);
  Missing = CellInfo{};
  std::vector<uint32_t> keys(largest), cursor;
  for (size_t k = 0; k < count; ++k) {
    CellInfo& info = Cells[entryOf[k]];
    const int32_t side = info.Side;
    if (side == 0) continue;
    const uint32_t position = starts[k];
    const size_t n = starts[k + 1] - position;
    const int32_t* cellItems = items + position;
    const double baseW = static_cast<double>(ids[k] % width) * 0.5;
    const double baseZe = static_cast<double>(ids[k] / width) * 0.5;
    uint32_t* sub = Sub.data() + info.SubFirst;
    for (size_t i = 0; i < n; ++i) {
      const TScanPoint& p = points[static_cast<size_t>(cellItems[i])];
      const double rawW = Raw(static_cast<double>(p.W), baseW, side);
      const double rawZe = Raw(static_cast<double>(p.Ze), baseZe, side);
      if (!(rawW >= 0 && rawW < side && rawZe >= 0 && rawZe < side)) info.Spill = 1;
      keys[i] = static_cast<uint32_t>(SubIndex(rawZe, side) * side + SubIndex(rawW, side));
      ++sub[keys[i] + 1];
    }
    if (info.Spill) Missing.NearSpill = 1;
    // Counts to starts; the stable placing keeps each sub-cell's indices ascending.
    const size_t subCount = static_cast<size_t>(side) * static_cast<size_t>(side);
    sub[0] = position;
    for (size_t q = 0; q < subCount; ++q) sub[q + 1] += sub[q];
    cursor.assign(sub, sub + subCount);
    for (size_t i = 0; i < n; ++i) Order[cursor[keys[i]]++] = cellItems[i];
  }
}
