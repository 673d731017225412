// fce (statistics part): maximum, minimum, mean and quadratic mean of the standard
// deviations and pnum over averaged points, and the protocol lines that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "anglesteps/TestPointAccuracy.h"
#include "averaging/PointAverager.h"
#include "common/Extended.h"

class ITextLines;
class TLanguagePack;

struct TAccuracyBlock {
  Extended sD = 0;
  Extended sW = 0;
  Extended sZe = 0;
  Extended sX = 0;
  Extended sY = 0;
  Extended sZ = 0;
  Extended pnum = 0;
};

// With an empty array the average and quadratic mean give zeros, the maximum and
// minimum leave `block` as it was.
void ResMaximum(const TAveragedPoints& results, TAccuracyBlock& block);
void ResMinimum(const TAveragedPoints& results, TAccuracyBlock& block);
void ResAverage(const TAveragedPoints& results, TAccuracyBlock& block);
void ResQuadMean(const TAveragedPoints& results, TAccuracyBlock& block);

// The four statistics of WriteAccuracyLines gathered record by record, for results
// that are never held all at once. Records added in index order give the values of
// the array functions bit for bit: the same steps in the same order.
class TAccuracyTally {
 public:
  void Add(const TAveragedPoint& r);
  void Add(const TAveragedPoint* records, std::size_t count);  // records in index order
  int64_t Count() const { return N; }
  // What ResMaximum, ResMinimum, ResAverage and ResQuadMean give from zero blocks for
  // the records added (all zeros when there were none).
  void Finish(TAccuracyBlock& maximum, TAccuracyBlock& minimum, TAccuracyBlock& average,
              TAccuracyBlock& quadMean) const;

 private:
  int64_t N = 0;
  TAccuracyBlock Maximum, Minimum, Sum, Squares;
};

void DiffMaximum(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffMinimum(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffAverage(const TTestPointAccuracies& results, TTestPointAccuracy& block);
void DiffQuadMean(const TTestPointAccuracies& results, TTestPointAccuracy& block);

// `sep` is the decimal separator of the user's regional number format.
std::string FormatAccuracyLine(const TAccuracyBlock& block, const std::string& caption, char sep);
std::string FormatDeviationLine(const TTestPointAccuracy& block, const std::string& caption,
                                char sep);
// Replaces the protocol's lines with the accuracy block of the results.
void WriteAccuracyLines(ITextLines& protocol, const TAveragedPoints& results,
                        const TLanguagePack& lang, char sep);
void WriteAccuracyLines(ITextLines& protocol, const TAccuracyTally& tally,
                        const TLanguagePack& lang, char sep);
