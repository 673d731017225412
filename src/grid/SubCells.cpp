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

void TSubCells::Build(const uint32_t* starts, const int32_t* items, int32_t cellCount,
                      int32_t colCount, const TScanPoints& points) {
  const size_t cells = static_cast<size_t>(cellCount);
  Cells.assign(cells, CellInfo{});
  size_t subTotal = 0, largest = 0;
  for (size_t id = 0; id < cells; ++id) {
    const size_t n = starts[id + 1] - starts[id];
    const int32_t side = SideFor(n);
    Cells[id].SubFirst = static_cast<uint32_t>(subTotal);
    Cells[id].Side = static_cast<uint16_t>(side);
    if (side > 0) subTotal += static_cast<size_t>(side) * static_cast<size_t>(side) + 1;
    largest = std::max(largest, n);
  }
  Sub.assign(subTotal, 0);
  Order.resize(starts[cells]);
  std::vector<uint32_t> keys(largest), cursor;
  for (size_t id = 0; id < cells; ++id) {
    CellInfo& info = Cells[id];
    const int32_t side = info.Side;
    if (side == 0) continue;
    const uint32_t position = starts[id];
    const size_t count = starts[id + 1] - position;
    const int32_t* cellItems = items + position;
    const double baseW = static_cast<double>(id % static_cast<size_t>(colCount)) * 0.5;
    const double baseZe = static_cast<double>(id / static_cast<size_t>(colCount)) * 0.5;
    uint32_t* sub = Sub.data() + info.SubFirst;
    for (size_t i = 0; i < count; ++i) {
      const TScanPoint& p = points[static_cast<size_t>(cellItems[i])];
      const double rawW = Raw(static_cast<double>(p.W), baseW, side);
      const double rawZe = Raw(static_cast<double>(p.Ze), baseZe, side);
      if (!(rawW >= 0 && rawW < side && rawZe >= 0 && rawZe < side)) info.Spill = 1;
      keys[i] = static_cast<uint32_t>(SubIndex(rawZe, side) * side + SubIndex(rawW, side));
      ++sub[keys[i] + 1];
    }
    // Counts to starts; the stable placing keeps each sub-cell's indices ascending.
    const size_t subCount = static_cast<size_t>(side) * static_cast<size_t>(side);
    sub[0] = position;
    for (size_t k = 0; k < subCount; ++k) sub[k + 1] += sub[k];
    cursor.assign(sub, sub + subCount);
    for (size_t i = 0; i < count; ++i) Order[cursor[keys[i]]++] = cellItems[i];
  }
}
