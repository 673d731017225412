/*
 * Sorts the point indices of each grid cell into a square of finer sub-cells with a counting sort.
 * A first pass over the cells fixes each side length and where the cell's entries begin in Sub; a
 * second one gives each point a key, counts the keys, turns the counts into starts and places the
 * indices in Order. Both passes take the cells in id order, and position carries the number of
 * indices placed so far from one cell to the next.
 */
#include "index/SubCells.h"

#include <algorithm>
#include <cmath>

#include "index/Ugontree.h"

namespace {

// About two points per sub-cell: fewer sub-cells cost reads, more cost memory.
int32_t SideFor(size_t n) {
  if (n == 0) return 0;
  const long side = std::lround(std::sqrt(static_cast<double>(n) / 2.0));
  return static_cast<int32_t>(std::clamp(side, 1L, 4096L));
}

}  // namespace

void TSubCells::Build(const std::vector<TCell>& interior, int32_t colCount, const TPole& points) {
  Cells.assign(interior.size(), CellInfo{});
  size_t subTotal = 0, pointTotal = 0, largest = 0;
  for (size_t id = 0; id < interior.size(); ++id) {
    const size_t n = interior[id].Items.size();
    const int32_t side = SideFor(n);
    Cells[id].SubFirst = static_cast<uint32_t>(subTotal);
    Cells[id].Side = static_cast<uint16_t>(side);
    // One entry more than there are sub-cells holds the end of the last one: 18 points give side 3
    // and 10 entries.
    if (side > 0) subTotal += static_cast<size_t>(side) * static_cast<size_t>(side) + 1;
    pointTotal += n;
    largest = std::max(largest, n);
  }
  Sub.assign(subTotal, 0);
  Order.assign(pointTotal, 0);
  std::vector<uint32_t> keys(largest), cursor;
  uint32_t position = 0;
  for (size_t id = 0; id < interior.size(); ++id) {
    const std::vector<int32_t>& items = interior[id].Items;
    CellInfo& info = Cells[id];
    const int32_t side = info.Side;
    if (side == 0) continue;
    // Ids are row-major: with 800 columns, id 1601 is row 2, column 1, so its lower edges are 0.5
    // gon in direction and 1.0 gon in zenith angle.
    const double baseW = static_cast<double>(id % static_cast<size_t>(colCount)) * 0.5;
    const double baseZe = static_cast<double>(id / static_cast<size_t>(colCount)) * 0.5;
    uint32_t* sub = Sub.data() + info.SubFirst;
    for (size_t i = 0; i < items.size(); ++i) {
      const TPoleRec& p = points[static_cast<size_t>(items[i])];
      const double rawW = Raw(static_cast<double>(p.W), baseW, side);
      const double rawZe = Raw(static_cast<double>(p.Ze), baseZe, side);
      if (!(rawW >= 0 && rawW < side && rawZe >= 0 && rawZe < side)) info.Spill = 1;
      keys[i] = static_cast<uint32_t>(SubIndex(rawZe, side) * side + SubIndex(rawW, side));
      // Counting one entry late lets the running sum below leave the start of sub-cell k in
      // sub[k].
      ++sub[keys[i] + 1];
    }
    // Counts to starts; the stable placing keeps each sub-cell's indices ascending.
    const size_t subCount = static_cast<size_t>(side) * static_cast<size_t>(side);
    sub[0] = position;
    for (size_t k = 0; k < subCount; ++k) sub[k + 1] += sub[k];
    cursor.assign(sub, sub + subCount);
    for (size_t i = 0; i < items.size(); ++i) Order[cursor[keys[i]]++] = items[i];
    position += static_cast<uint32_t>(items.size());
  }
}
