#include "grid/CorrespondenceSearch.h"

#include <cmath>

#include "grid/AngularGrid.h"

TSearchLimits::TSearchLimits(Extended maxDistDiff, Extended halfStepHz, Extended halfStepV)
    : MaxDistDiff(maxDistDiff),
      HalfStepHz(halfStepHz),
      HalfStepV(halfStepV),
      Reach(std::sqrt(halfStepHz * halfStepHz + halfStepV * halfStepV)),
      CanPass(maxDistDiff > 0 && halfStepHz > 0 && halfStepV > 0) {}

namespace {

// Only the nearest candidate is judged, and every limit is strict.
int32_t Accept(const TScanPoints& points, int32_t k, Extended refD, Extended dW, Extended dZe,
               const TSearchLimits& limits, Extended& foundD) {
  if (k < 0) return -1;
  foundD = points[static_cast<size_t>(k)].D();
  const Extended dD = foundD - refD;
  if (std::fabs(dW) < limits.HalfStepHz && std::fabs(dZe) < limits.HalfStepV &&
      std::fabs(dD) < limits.MaxDistDiff)
    return k;
  return -1;
}

}  // namespace

// The literal search takes the nearest point of the nine cells around the reference
// (FindNearest) and judges it against the limits. That candidate is only of use when it
// passes the limits, and then its angular distance is at most reach = sqrt(HalfStepHz^2 +
// HalfStepV^2), and at most h0, the distance of any candidate (here the nearest in the reference's
// own sub-cell, looked for when reach is wider than a sub-cell). Every point at most that far lies
// in the box of +-reach around the reference, so only the sub-cells overlapping the box are read.
// Within the box the choice is made exactly as FindNearest makes it (the same Extended distance,
// the first in the nine-cell order winning a tie), so whatever passes the limits is the very point
// the literal search returns; when the true nearest lies outside the box, the literal result fails
// the limits and so does the nearest inside the box.
int32_t FindCorresponding(const TAngularGrid& grid, const TScanPoint& refPoint, Extended refD,
                          const TSearchLimits& limits, Extended& foundD) {
  if (!limits.CanPass) return -1;
  int32_t row, col;
  if (!SearchCellOf(refPoint.W, refPoint.Ze, row, col)) return -1;
  const Extended refW = refPoint.W;
  const Extended refZe = refPoint.Ze;
  const TSubCells& fine = grid.SubCells();
  const int32_t* order = fine.Indices();
  const TScanPoint* points = grid.Points().data();
  const double refWd = static_cast<double>(refW);
  const double refZed = static_cast<double>(refZe);
  constexpr int32_t cols = TAngularGrid::ColCount;

  Extended reach = limits.Reach;
  const TSubCells::CellInfo& centre = fine.Info(row, col);
  // A box no wider than about two sub-cells is read at once; a wider one (half steps
  // set far above the scan's own) is first narrowed by the nearest point of the
  // reference's own sub-cell, which costs more than it saves on a narrow box.
  if (centre.Side > 0 && reach * (2 * centre.Side) > 1) {
    const int32_t side = centre.Side;
    const int32_t k = TSubCells::SubIndex(TSubCells::Raw(refZed, row * 0.5, side), side) * side +
                      TSubCells::SubIndex(TSubCells::Raw(refWd, col * 0.5, side), side);
    const uint32_t* sub = fine.SubStarts(centre);
    for (uint32_t q = sub[k]; q < sub[k + 1]; ++q) {
      const TScanPoint& p = points[order[q]];
      const Extended dW = p.W.Value() - refW;
      const Extended dZe = p.Ze.Value() - refZe;
      const Extended h = std::sqrt(dW * dW + dZe * dZe);
      if (h < reach) reach = h;
    }
  }
  // The margin covers the rounding of the distances and of reach (a few units in the
  // last place); the box edges are rounded monotonically, so no point inside is lost.
  const Extended margin = reach * (1 + 0x1p-40L);
  const double wLo = static_cast<double>(refW - margin);
  const double wHi = static_cast<double>(refW + margin);
  const double zLo = static_cast<double>(refZe - margin);
  const double zHi = static_cast<double>(refZe + margin);

  Extended best = 1000, bestSq = 1000000, diffW = 0, diffZe = 0;
  int32_t result = -1, resultCell = -1;
  auto consider = [&](int32_t n, uint32_t begin, uint32_t end) {
    for (uint32_t q = begin; q < end; ++q) {
      const int32_t j = order[q];
      const TScanPoint& p = points[j];
      // Scans are stored in scanning order, and references come in the same order:
      // the points a few places on are the next searches' candidates.
      __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(&p.W) +
                                                       4 * sizeof(TScanPoint)));
      const Extended dW = p.W.Value() - refW;
      const Extended dZe = p.Ze.Value() - refZe;
      const Extended sq = dW * dW + dZe * dZe;
      // A larger square may still give an equal distance once rounded; only a lower
      // index of the same cell could then take over.
      const bool earlierInCell = n == resultCell && j < result;
      if (sq > bestSq && !earlierInCell) continue;
      const Extended h = std::sqrt(sq);
      if (h < best || (h == best && earlierInCell)) {
        best = h;
        bestSq = sq;
        result = j;
        resultCell = n;
        diffW = dW;
        diffZe = dZe;
      }
    }
  };
  auto visit = [&](int32_t n, int32_t r, int32_t c) {
    const TSubCells::CellInfo& info = fine.Info(r, c);
    const int32_t side = info.Side;
    if (side == 0) return;
    const double baseW = c * 0.5;
    const double baseZe = r * 0.5;
    const double w0 = TSubCells::Raw(wLo, baseW, side), w1 = TSubCells::Raw(wHi, baseW, side);
    const double z0 = TSubCells::Raw(zLo, baseZe, side), z1 = TSubCells::Raw(zHi, baseZe, side);
    if (!info.Spill && (w1 < 0 || w0 >= side || z1 < 0 || z0 >= side)) return;
    const int32_t i0 = TSubCells::SubIndex(w0, side), i1 = TSubCells::SubIndex(w1, side);
    const int32_t k0 = TSubCells::SubIndex(z0, side), k1 = TSubCells::SubIndex(z1, side);
    const uint32_t* sub = fine.SubStarts(info);
    for (int32_t k = k0; k <= k1; ++k) {
      const uint32_t* subRow = sub + static_cast<ptrdiff_t>(k) * side;
      consider(n, subRow[i0], subRow[i1 + 1]);
    }
  };
  if (!centre.NearSpill && row > 0 && row < TAngularGrid::RowCount - 1 && col > 0 &&
      col < TAngularGrid::ColCount - 1) {
    // Away from the table's border and from spilling cells every neighbour holds only
    // points of its own 0.5 gon by 0.5 gon, so the box alone tells which to read.
    const double baseW = col * 0.5, baseZe = row * 0.5;
    const int32_t c0 = wLo < baseW ? -1 : 0, c1 = wHi >= baseW + 0.5 ? 1 : 0;
    const int32_t r0 = zLo < baseZe ? -1 : 0, r1 = zHi >= baseZe + 0.5 ? 1 : 0;
    for (int32_t dr = r0; dr <= r1; ++dr)
      for (int32_t dc = c0; dc <= c1; ++dc) visit((dr + 1) * 3 + dc + 1, row + dr, col + dc);
  } else {
    for (int32_t n = 0; n < 9; ++n) {
      const int32_t id = TAngularGrid::InteriorId(row - 1 + n / 3, col - 1 + n % 3);
      if (id >= 0) visit(n, id / cols, id % cols);
    }
  }
  return Accept(grid.Points(), result, refD, diffW, diffZe, limits, foundD);
}
