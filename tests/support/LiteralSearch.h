// The correspondence search in its literal form, the oracle the grid's search must
// agree with index for index, and a scan with its grid as the tests build them.
#pragma once

#include <cstdint>
#include <memory>

#include "grid/AngularGrid.h"
#include "grid/CorrespondenceSearch.h"
#include "scan/ScanPoint.h"

// The point of the nine cells around (row, col) nearest in direction to (refW, refZe),
// the first in cell order on a tie, with its differences; -1 (and the differences
// untouched) when there is none or (row, col) is outside the interior.
int32_t FindNearest(const TAngularGrid& grid, int32_t row, int32_t col, Extended refW,
                    Extended refZe, Extended& diffW, Extended& diffZe);

// A scan's points with the grid built over them (or none).
struct TSearchableScan {
  TScanPoints Points;
  std::unique_ptr<TAngularGrid> Grid;

  int32_t PointCount() const { return static_cast<int32_t>(Points.size()); }
  void BuildGrid() {
    Grid.reset();
    Grid = std::make_unique<TAngularGrid>(Points);
  }
  // The grid's search; nothing without a grid.
  int32_t FindCorresponding(const TScanPoint& refPoint, Extended maxDistDiff, Extended halfStepHz,
                            Extended halfStepV) const {
    return Grid ? ::FindCorresponding(*Grid, refPoint, maxDistDiff, halfStepHz, halfStepV) : -1;
  }
  int32_t FindNearest(int32_t row, int32_t col, Extended refW, Extended refZe, Extended& diffW,
                      Extended& diffZe) const {
    return Grid ? ::FindNearest(*Grid, row, col, refW, refZe, diffW, diffZe) : -1;
  }
};

// The literal search: FindNearest over the nine cells of the reference direction, the
// candidate judged against the strict limits.
int32_t FindCorrespondingLiteral(const TSearchableScan& scan, const TScanPoint& refPoint,
                                 Extended maxDistDiff, Extended halfStepHz, Extended halfStepV);
