#include "grid/AngularGrid.h"

#include <algorithm>
#include <cmath>

namespace {

// From this many points on, a count table of every cell (1.3 MB, for the build only)
// costs less than sorting the points.
constexpr size_t kCountingFrom = TAngularGrid::InteriorCount / 8;

uint32_t FiledCell(const TScanPoint& point) {
  int32_t row, col;
  TAngularGrid::FileCellOfPoint(point, row, col);
  return static_cast<uint32_t>(row * TAngularGrid::ColCount + col);
}

}  // namespace

TAngularGrid::TAngularGrid(const TScanPoints& points, TFiling filing) : Source(&points) {
  TIndices items;
  std::vector<uint32_t> ids, starts;
  if (filing == TFiling::Counting || (filing == TFiling::Auto && points.size() >= kCountingFrom))
    FileByCounting(points, items, ids, starts);
  else
    FileBySorting(points, items, ids, starts);
  Fine.Build(ids.data(), starts.data(), ids.size(), items.data(), RowCount, ColCount, points);
  MarkNearSpills();
}

TAngularGrid::~TAngularGrid() = default;

void TAngularGrid::FileByCounting(const TScanPoints& points, TIndices& items,
                                  std::vector<uint32_t>& ids, std::vector<uint32_t>& starts) {
  // counts[k + 1] counts cell k's points, then becomes cell k's fill position, which it
  // leaves at the start of cell k + 1: indices stored in ascending order stay ascending.
  std::vector<uint32_t> counts(static_cast<size_t>(InteriorCount) + 1, 0);
  for (const TScanPoint& p : points) ++counts[FiledCell(p) + 1];
  size_t occupied = 0;
  for (size_t k = 1; k < counts.size(); ++k) occupied += counts[k] != 0;
  ids.reserve(occupied);
  starts.reserve(occupied + 1);
  for (size_t k = 0; k + 1 < counts.size(); ++k) {
    if (counts[k + 1] != 0) {
      ids.push_back(static_cast<uint32_t>(k));
      starts.push_back(counts[k]);
    }
    counts[k + 1] += counts[k];
  }
  starts.push_back(counts.back());
  // Shifted by one: counts[k] is now where cell k begins.
  std::copy_backward(counts.begin(), counts.end() - 1, counts.end());
  items.resize(points.size());
  const auto n = static_cast<int32_t>(points.size());
  for (int32_t k = 0; k < n; ++k)
    items[counts[FiledCell(points[static_cast<size_t>(k)]) + 1]++] = k;
}

void TAngularGrid::FileBySorting(const TScanPoints& points, TIndices& items,
                                 std::vector<uint32_t>& ids, std::vector<uint32_t>& starts) {
  // Cell and index in one key: sorted, the cells ascend and each cell's indices too.
  std::vector<uint64_t> keys(points.size());
  for (size_t k = 0; k < points.size(); ++k)
    keys[k] = (static_cast<uint64_t>(FiledCell(points[k])) << 32) | k;
  std::sort(keys.begin(), keys.end());
  items.resize(points.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    const auto cell = static_cast<uint32_t>(keys[k] >> 32);
    if (ids.empty() || ids.back() != cell) {
      ids.push_back(cell);
      starts.push_back(static_cast<uint32_t>(k));
    }
    items[k] = static_cast<int32_t>(keys[k] & 0xffffffffu);
  }
  starts.push_back(static_cast<uint32_t>(keys.size()));
}

void TAngularGrid::MarkNearSpills() {
  // Only points at exactly 400 or 200 gon spill, so usually there is nothing to mark.
  if (!Fine.AnySpill()) return;
  // A cell's NearSpill is set while others' Spill is read: the two do not meet.
  Fine.ForEachEntry([this](int32_t r, int32_t c, TSubCells::CellInfo& info) {
    for (int32_t n = 0; n < 9 && !info.NearSpill; ++n) {
      const int32_t id = InteriorId(r - 1 + n / 3, c - 1 + n % 3);
      if (id >= 0 && Fine.Info(id / ColCount, id % ColCount).Spill) info.NearSpill = 1;
    }
  });
}
