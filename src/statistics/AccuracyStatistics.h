// The accuracy statistics of a run: maximum, minimum, mean and quadratic mean of the
// standard deviations and pnum over the averaged points, gathered record by record as
// the run hands them over, and the protocol lines that show them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "common/Extended.h"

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

// Records added in index order give, field by field, the maximum and minimum (the first
// record's value replaced only by a strictly greater or smaller one), the mean and the
// quadratic mean (pnum squared as an integer).
class TAccuracyTally {
 public:
  void Add(const TAveragedPoint& r);
  void Add(const TAveragedPoint* records, std::size_t count);  // records in index order
  int64_t Count() const { return N; }
  // The four statistics; all zeros when no record was added.
  void Finish(TAccuracyBlock& maximum, TAccuracyBlock& minimum, TAccuracyBlock& average,
              TAccuracyBlock& quadMean) const;

 private:
  int64_t N = 0;
  TAccuracyBlock Maximum, Minimum, Sum, Squares;
};

// One line of the accuracy block: the caption, then sX sY sZ sD as F(6, 4), sW sZe as
// F(7, 5) and pnum as F(7, 2), each after a blank; `sep` is the regional separator.
std::string FormatAccuracyLine(const TAccuracyBlock& block, const std::string& caption, char sep);
// The accuracy block of the run summary.
std::vector<std::string> AccuracyLines(const TAccuracyTally& tally, const TLanguagePack& lang,
                                       char sep);
