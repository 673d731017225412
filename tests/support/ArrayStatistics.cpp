/*
 * Computes each statistic in one pass over the array, using the step functions of accuracysteps
 * for single records. The extremes start from the first record, while the two means collect a sum
 * and divide at the end.
 */
#include "support/ArrayStatistics.h"

#include <cmath>
#include <cstdint>

#include "statistics/AccuracySteps.h"

namespace {

using namespace accuracysteps;

// Keeps the first record's values and replaces them as TakeExtreme does.
template <class Wins>
void ResExtreme(const TAveragedPoints& results, TAccuracyBlock& block, Wins wins) {
  if (results.empty()) return;
  // Starting from a real record matters: a block of zeros would beat every positive value in the
  // minimum.
  SetExtreme(block, results[0]);
  for (std::size_t i = 1; i < results.size(); ++i) TakeExtreme(block, results[i], wins);
}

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
