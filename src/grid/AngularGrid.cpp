#include "grid/AngularGrid.h"

#include <cmath>

// The counts and starts are the only per-cell storage: 1.3 MB per grid, where a cell
// object with an array of its own each cost some 40 bytes and an allocation.
TAngularGrid::TAngularGrid(const TScanPoints& points)
    : Starts(static_cast<size_t>(CellCount) + 2, 0), Source(&points) {
  for (const TScanPoint& p : points) CountPoint(p);
  AllocateCells();
  const auto n = static_cast<int32_t>(points.size());
  for (int32_t k = 0; k < n; ++k) StorePoint(k, points[static_cast<size_t>(k)]);
  FinishBuild();
}

TAngularGrid::~TAngularGrid() = default;

void TAngularGrid::CountPoint(const TScanPoint& point) {
  int32_t row, col;
  FileCellOfPoint(point, row, col);
  ++Starts[static_cast<size_t>(row * ColCount + col) + 2];
}

void TAngularGrid::StorePoint(int32_t index, const TScanPoint& point) {
  int32_t row, col;
  FileCellOfPoint(point, row, col);
  Items[Starts[static_cast<size_t>(row * ColCount + col) + 1]++] = index;
}

void TAngularGrid::AllocateCells() {
  // Counts to starts, shifted by one: Starts[k + 1] is now where cell k begins.
  for (size_t k = 1; k < Starts.size(); ++k) Starts[k] += Starts[k - 1];
  Items.resize(Starts.back());
}

void TAngularGrid::FinishBuild() {
  Fine.Build(Starts.data(), Items.data(), InteriorCount, ColCount, *Source);
  decltype(Items)().swap(Items);  // the sub-cells hold the same indices
  // Only points at exactly 400 or 200 gon spill, so usually there is nothing to mark.
  bool anySpill = false;
  for (int32_t id = 0; id < InteriorCount && !anySpill; ++id) anySpill = Fine.Info(id).Spill;
  for (int32_t r = 0; anySpill && r < RowCount; ++r) {
    for (int32_t c = 0; c < ColCount; ++c) {
      bool near = false;
      for (int32_t n = 0; n < 9 && !near; ++n) {
        const int32_t id = InteriorId(r - 1 + n / 3, c - 1 + n % 3);
        near = id >= 0 && Fine.Info(id).Spill;
      }
      if (near) Fine.MarkNearSpill(r * ColCount + c);
    }
  }
}
