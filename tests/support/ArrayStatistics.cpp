#include "support/ArrayStatistics.h"

#include <cmath>
#include <cstdint>

namespace {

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

Extended PnumOf(const TAveragedPoint& r) { return static_cast<Extended>(r.pnum); }

// The steps of the four statistics for one record, as the array functions take them.
// TAccuracyTally takes the same operations in the same order for each field.

void SetExtreme(TAccuracyBlock& block, const TAveragedPoint& r) {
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

void AddValues(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec;
  sum.pnum += PnumOf(r);
}

void AddSquares(TAccuracyBlock& sum, const TAveragedPoint& r) {
  for (const ResField& f : ResFields) sum.*f.Block += r.*f.Rec * r.*f.Rec;
  // pnum is squared as an integer; 64 bits so that no pnum can overflow it.
  const int64_t p = r.pnum;
  sum.pnum += static_cast<Extended>(p * p);
}

// No records: zeros.
void MeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = sum.*f.Block / n;
  block.pnum = sum.pnum / n;
}

void QuadMeanOf(const TAccuracyBlock& sum, std::size_t count, TAccuracyBlock& block) {
  if (count == 0) {
    block = TAccuracyBlock{};
    return;
  }
  const Extended n = static_cast<Extended>(count);
  for (const ResField& f : ResFields) block.*f.Block = std::sqrt(sum.*f.Block / n);
  block.pnum = std::sqrt(sum.pnum / n);
}

// Keeps the first record's values and replaces them as TakeExtreme does.
template <class Wins>
void ResExtreme(const TAveragedPoints& results, TAccuracyBlock& block, Wins wins) {
  if (results.empty()) return;
  SetExtreme(block, results[0]);
  for (std::size_t i = 1; i < results.size(); ++i) TakeExtreme(block, results[i], wins);
}

bool Greater(Extended a, Extended b) { return a > b; }
bool Smaller(Extended a, Extended b) { return a < b; }

}  // namespace

void ResMaximum(const TAveragedPoints& results, TAccuracyBlock& block) {
  ResExtreme(results, block, Greater);
}

void ResMinimum(const TAveragedPoints& results, TAccuracyBlock& block) {
  ResExtreme(results, block, Smaller);
}

void ResAverage(const TAveragedPoints& results, TAccuracyBlock& block) {
  TAccuracyBlock sum;
  for (const TAveragedPoint& r : results) AddValues(sum, r);
  MeanOf(sum, results.size(), block);
}

void ResQuadMean(const TAveragedPoints& results, TAccuracyBlock& block) {
  TAccuracyBlock sum;
  for (const TAveragedPoint& r : results) AddSquares(sum, r);
  QuadMeanOf(sum, results.size(), block);
}
