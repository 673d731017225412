// The steps of the accuracy statistics for one averaged point: what a record adds to the
// maximum, the minimum, the sum and the sum of squares, and how the means come out of the
// sums. The run's tally folds many records field by field with the same operations in
// the same order; the tests' plain oracle takes them record by record.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "averaging/PointAverager.h"
#include "statistics/AccuracyStatistics.h"

namespace accuracysteps {

// The six deviations a TAccuracyBlock shares by name with a TAveragedPoint.
struct ResField {
  TExt10 TAveragedPoint::*Rec;
  Extended TAccuracyBlock::*Block;
};
constexpr ResField ResFields[] = {
    {&TAveragedPoint::sD, &TAccuracyBlock::sD},   {&TAveragedPoint::sW, &TAccuracyBlock::sW},
    {&TAveragedPoint::sZe, &TAccuracyBlock::sZe}, {&TAveragedPoint::sX, &TAccuracyBlock::sX},
    {&TAveragedPoint::sY, &TAccuracyBlock::sY},   {&TAveragedPoint::sZ, &TAccuracyBlock::sZ},
};

inline Extended PnumOf(const TAveragedPoint& r) { return static_cast<Extended>(r.pnum); }

inline void SetExtreme(TAccuracyBlock& block, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) block.*f.Block = r.*f.Rec;
  block.pnum = PnumOf(r);
}

// Replaces, field by field, the value kept only by one that `wins` strictly (greater
// for the maximum, smaller for the minimum).
template <class Wins>
void TakeExtreme(TAccuracyBlock& block, const TAveragedPoint& r, Wins wins) {
  for (const ResField& f : ResFields)
    if (wins(r.*f.Rec, block.*f.Block)) block.*f.Block = r.*f.Rec;
  if (wins(PnumOf(r), block.pnum)) block.pnum = PnumOf(r);
}

inline void AddValues(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec;
  sum.pnum += PnumOf(r);
}

inline void AddSquares(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec * r.*f.Rec;
  // pnum is squared as an integer; 64 bits so that no pnum can overflow it.
  const int64_t p = r.pnum;
  sum.pnum += static_cast<Extended>(p * p);
}

// No records: zeros.
inline void MeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = sum.*f.Block / n;
  block.pnum = sum.pnum / n;
}

inline void QuadMeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = std::sqrt(sum.*f.Block / n);
  block.pnum = std::sqrt(sum.pnum / n);
}

inline bool Greater(Extended a, Extended b) { return a > b; }
inline bool Smaller(Extended a, Extended b) { return a < b; }

}  // namespace accuracysteps
