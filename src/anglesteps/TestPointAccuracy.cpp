/*
 * Reduces the records of many test points to one record per statistic, field by field, and formats
 * such a record as a text line. The four statistics walk the same table of member pointers, so
 * they treat the fields alike, and nothing is kept between calls.
 */
#include "anglesteps/TestPointAccuracy.h"

#include <cmath>

#include "common/NumberText.h"

namespace {

// A field missing here is left out of every statistic; FormatDeviationLine names its fields
// itself.
constexpr Extended TTestPointAccuracy::*DiffFields[] = {
    &TTestPointAccuracy::sD, &TTestPointAccuracy::sW, &TTestPointAccuracy::sZe,
    &TTestPointAccuracy::pnum};

// Fields compete separately, so the block can mix records: for the maximum, (sD 1, sW 5) and (sD
// 2, sW 3) give sD 2, sW 5.
template <class Wins>
void DiffExtreme(const TTestPointAccuracies& results, TTestPointAccuracy& block, Wins wins) {
  if (results.empty()) return;
  block = results[0];
  for (std::size_t i = 1; i < results.size(); ++i)
    for (auto f : DiffFields)
      if (wins(results[i].*f, block.*f)) block.*f = results[i].*f;
}

bool Greater(Extended a, Extended b) { return a > b; }
bool Smaller(Extended a, Extended b) { return a < b; }

}  // namespace

void DiffMaximum(const TTestPointAccuracies& results, TTestPointAccuracy& block) {
  DiffExtreme(results, block, Greater);
}

void DiffMinimum(const TTestPointAccuracies& results, TTestPointAccuracy& block) {
  DiffExtreme(results, block, Smaller);
}

void DiffAverage(const TTestPointAccuracies& results, TTestPointAccuracy& block) {
  TTestPointAccuracy sum;
  for (const TTestPointAccuracy& r : results)
    for (auto f : DiffFields) sum.*f += r.*f;
  // Returning here keeps the division below from being 0 / 0, a NaN.
  if (results.empty()) {
    block = TTestPointAccuracy{};
    return;
  }
  const Extended n = static_cast<Extended>(results.size());
  for (auto f : DiffFields) block.*f = sum.*f / n;
}

void DiffQuadMean(const TTestPointAccuracies& results, TTestPointAccuracy& block) {
  TTestPointAccuracy sum;
  for (const TTestPointAccuracy& r : results)
    for (auto f : DiffFields) sum.*f += r.*f * r.*f;
  if (results.empty()) {
    block = TTestPointAccuracy{};
    return;
  }
  const Extended n = static_cast<Extended>(results.size());
  // Squaring weights large values more: 1 and 7 give sqrt(50 / 2) = 5, their mean is 4.
  for (auto f : DiffFields) block.*f = std::sqrt(sum.*f / n);
}

std::string FormatDeviationLine(const TTestPointAccuracy& block, const std::string& caption,
                                char sep) {
  std::string line = caption;
  line += "  ";
  line += PatternText(block.sD, 5, sep);
  line += ' ';
  line += PatternText(block.sW, 5, sep);
  line += ' ';
  line += PatternText(block.sZe, 5, sep);
  line += ' ';
  // Averaged pnum need not be whole: 2 and 3 give 2.5.
  line += PatternText(block.pnum, 2, sep);
  return line;
}
