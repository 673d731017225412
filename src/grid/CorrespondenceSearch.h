// The correspondence search: for a reference point, the point of another scan measured
// in the same direction. The rule: of the points in the nine 0.5-gon cells around the
// reference direction take the one nearest in direction (the first in the cells' order
// on a tie); it corresponds when its direction differs by less than half a step on both
// axes and its distance by less than the maximal distance diff. FindCorresponding applies
// the rule through the grid's sub-cells, reading only the points near the reference; the
// tests hold it to the literal rule index for index. The search reads the grid; the grid
// knows nothing of it.
#pragma once

#include <cstdint>

#include "common/Extended.h"
#include "grid/AngularGrid.h"
#include "scan/ScanPoint.h"

// The centre cell of the nine searched for a reference direction: CellOf, with a
// direction of exactly 400 gon and a zenith angle of exactly 200 gon mapped into the
// table the way the grid files such points. False for a direction outside [0, 400] or
// a zenith angle outside [0, 200] (or not a number), which no converted point has.
// Inline: it starts each of a run's searches.
inline bool SearchCellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
  if (!(w >= 0 && w <= 400 && ze >= 0 && ze <= 200)) return false;
  TAngularGrid::FileCellOf(w, ze, row, col);
  return true;
}

// The limits of the searches of a run, with the radius every search starts from: a run
// makes them once, for its millions of searches.
struct TSearchLimits {
  TSearchLimits(Extended maxDistDiff, Extended halfStepHz, Extended halfStepV);
  Extended MaxDistDiff;
  Extended HalfStepHz;
  Extended HalfStepV;
  Extended Reach;  // sqrt(HalfStepHz^2 + HalfStepV^2): no farther point can pass
  bool CanPass;    // every limit is positive; nothing passes a limit that is not
};

// The index of the point of the grid's scan corresponding to refPoint, or -1, with the
// limits made once and the reference's distance given (refD == refPoint.D()); a point
// found leaves its distance in foundD. A run computes each distance and the search radius
// once this way.
int32_t FindCorresponding(const TAngularGrid& grid, const TScanPoint& refPoint, Extended refD,
                          const TSearchLimits& limits, Extended& foundD);

// The same for limits given one by one. Nothing passes a limit that is not positive.
inline int32_t FindCorresponding(const TAngularGrid& grid, const TScanPoint& refPoint,
                                 Extended maxDistDiff, Extended halfStepHz, Extended halfStepV) {
  Extended foundD;
  return FindCorresponding(grid, refPoint, refPoint.D(),
                           TSearchLimits(maxDistDiff, halfStepHz, halfStepV), foundD);
}
