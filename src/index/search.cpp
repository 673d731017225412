/*
 * Applies the correspondence rule literally, by reading every point of the nine cells around the
 * reference direction. The reference is first turned into a cell, then the point nearest in
 * direction is found among the nine cells, and last that one point is held against the three
 * limits. Each stage reports failure as false or -1, which ends the search with -1.
 */
#include "index/search.h"

#include <cmath>

#include "index/Ugontree.h"

bool SearchCellOf(Extended w, Extended ze, int32_t& row, int32_t& col) {
  // Written as a negated conjunction so that a NaN, for which each comparison is false, is refused
  // as well.
  if (!(w >= 0 && w <= 400 && ze >= 0 && ze <= 200)) return false;
  TSPole::FileCellOf(w, ze, row, col);
  return true;
}

int32_t TPoleO::FindNearest(int32_t row, int32_t col, Extended refW, Extended refZe,
                            Extended& diffW, Extended& diffZe) const {
  // The neighbours of a cell outside the interior would lie outside the table.
  if (!Grid->IsBuilt() || row < 0 || row >= TSPole::RowCount || col < 0 || col >= TSPole::ColCount)
    return -1;
  // Larger than the distance between two directions in range: 400 and 200 gon apart give about
  // 447.
  Extended best = 1000;
  int32_t result = -1;
  for (int32_t r = row - 1; r <= row + 1; ++r) {
    for (int32_t c = col - 1; c <= col + 1; ++c) {
      for (int32_t j : Grid->Cell(r, c).Items) {
        const Extended dW = Points[static_cast<size_t>(j)].W - refW;
        const Extended dZe = Points[static_cast<size_t>(j)].Ze - refZe;
        const Extended h = std::sqrt(dW * dW + dZe * dZe);
        // The strict comparison keeps the point met first on a tie, so the order of cells and
        // items decides. The differences are written only here and stay untouched when nothing is
        // found.
        if (h < best) {
          result = j;
          best = h;
          diffW = dW;
          diffZe = dZe;
        }
      }
    }
  }
  return result;
}

namespace {

// Only the nearest candidate is judged, and every limit is strict.
int32_t Accept(const TPoleO& scan, int32_t k, const TPoleRec& refPoint, Extended dW, Extended dZe,
               Extended maxDistDiff, Extended halfStepHz, Extended halfStepV) {
  // Must come before k is used as an index.
  if (k < 0) return -1;
  const Extended dD = scan.Points[static_cast<size_t>(k)].D - refPoint.D;
  if (std::fabs(dW) < halfStepHz && std::fabs(dZe) < halfStepV && std::fabs(dD) < maxDistDiff)
    return k;
  return -1;
}

}  // namespace

int32_t FindCorrespondingLiteral(const TPoleO& scan, const TPoleRec& refPoint, Extended maxDistDiff,
                                 Extended halfStepHz, Extended halfStepV) {
  int32_t row, col;
  if (!SearchCellOf(refPoint.W, refPoint.Ze, row, col)) return -1;
  Extended dW = 0, dZe = 0;
  const int32_t k = scan.FindNearest(row, col, refPoint.W, refPoint.Ze, dW, dZe);
  return Accept(scan, k, refPoint, dW, dZe, maxDistDiff, halfStepHz, halfStepV);
}

int32_t TPoleO::FindCorresponding(const TPoleRec& refPoint, Extended maxDistDiff,
                                  Extended halfStepHz, Extended halfStepV) const {
  return FindCorrespondingLiteral(*this, refPoint, maxDistDiff, halfStepHz, halfStepV);
}
