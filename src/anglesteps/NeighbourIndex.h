// An index of a scan's points by direction for the angle-step estimate: the four nearest
// neighbours of a test point found among the points of the few cells around it instead
// of among all the scan's points, with the very result of offering every point in index
// order (EstimateAngleSteps).
//
// The points are sorted by direction into a uniform grid of about two points a cell over
// the directions the scan covers (W and Ze as plain numbers: like the estimate, the grid
// does not wrap at 0/400 gon). The cells around the test point are visited in rings;
// once four points with a separation above 0 are known and every cell not visited lies
// farther from the test point than the fourth of them (with room for rounding), no other
// point can end among the four. The points found are then offered in index order, so
// ties fall as they fall when every point is offered.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "common/Progress.h"
#include "scan/ScanPoint.h"

class TNeighbourIndex {
 public:
  // The index refers to `points`, which must outlive it unchanged. Building polls
  // `progress` (may be null) every 64 Ki points and throws TCancelled when it asks to stop.
  explicit TNeighbourIndex(const TScanPoints& points, const TProgress* progress = nullptr);

  // The steps around point `index`, as EstimateAngleSteps gives them (an output without a
  // fitting neighbour keeps the caller's value). Safe from several threads at once.
  void Estimate(int32_t index, Extended& stepHz, Extended& stepV) const;

 private:
  int64_t CellOf(double raw, int64_t count) const;

  const TScanPoints& Points;
  double W0 = 0, Ze0 = 0;  // the lower edges of the grid
  double Size = 1;         // of a cell, in gon, on both axes
  int64_t Columns = 1, Rows = 1;
  std::vector<uint32_t> Starts;  // cell k's points are Items[Starts[k] .. Starts[k + 1])
  std::vector<int32_t> Items;
};

// EstimateAngleSteps for many test points (outputs set to `preset` before each estimate;
// indices outside the scan write nothing else) on up to `threads` threads, through a
// TNeighbourIndex. Polls `progress` (may be null) while the index is built and between
// test points, tells it the per cent of test points done, and throws TCancelled when it
// asks to stop.
void EstimateAngleStepsIndexed(const TScanPoints& points, const int32_t* indices, int32_t count,
                               Extended preset, Extended* stepHz, Extended* stepV, int threads,
                               const TProgress* progress = nullptr);
