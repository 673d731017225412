#include "support/LiteralSearch.h"

#include <cmath>

#include "grid/CorrespondenceSearch.h"

int32_t FindNearest(const TAngularGrid& grid, int32_t row, int32_t col, Extended refW,
                    Extended refZe, Extended& diffW, Extended& diffZe) {
  // The neighbours of a cell outside the interior would lie outside the table.
  if (row < 0 || row >= TAngularGrid::RowCount || col < 0 || col >= TAngularGrid::ColCount)
    return -1;
  const TScanPoints& points = grid.Points();
  Extended best = 1000;
  int32_t result = -1, resultCell = -1;
  for (int32_t r = row - 1; r <= row + 1; ++r) {
    for (int32_t c = col - 1; c <= col + 1; ++c) {
      // The cells are read in the nine-cell order, and each cell's points as if in
      // ascending order: a tie goes to the earlier cell, then to the lower index.
      const TGridCell cell = grid.Cell(r, c);
      for (int32_t j : cell.Items) {
        const Extended dW = points[static_cast<size_t>(j)].W - refW;
        const Extended dZe = points[static_cast<size_t>(j)].Ze - refZe;
        const Extended h = std::sqrt(dW * dW + dZe * dZe);
        if (h < best || (h == best && resultCell == cell.Id && j < result)) {
          resultCell = cell.Id;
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

int32_t FindCorrespondingLiteral(const TSearchableScan& scan, const TScanPoint& refPoint,
                                 Extended maxDistDiff, Extended halfStepHz, Extended halfStepV) {
  int32_t row, col;
  if (!SearchCellOf(refPoint.W, refPoint.Ze, row, col)) return -1;
  Extended dW = 0, dZe = 0;
  const int32_t k = scan.FindNearest(row, col, refPoint.W, refPoint.Ze, dW, dZe);
  if (k < 0) return -1;
  const Extended dD = scan.Points[static_cast<size_t>(k)].D() - refPoint.D();
  if (std::fabs(dW) < halfStepHz && std::fabs(dZe) < halfStepV && std::fabs(dD) < maxDistDiff)
    return k;
  return -1;
}
