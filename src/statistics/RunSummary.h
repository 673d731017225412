// The run summary of the protocol: the accuracy block, then the histogram of pnum with
// each count's share. Records are added in index order as the run hands them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "averaging/PointAverager.h"
#include "statistics/AccuracyStatistics.h"

class TLanguagePack;

// A cache line of its own: the summary is written with every record while the workers
// read their scans and grids.
class alignas(64) TRunSummary {
 public:
  // n: the number of scans, the largest pnum counted (a negative n counts as 0).
  explicit TRunSummary(int32_t n);
  void Add(const TAveragedPoint& r);
  void Add(const TAveragedPoint* records, std::size_t count);  // records in index order
  // histogram[0] = n, histogram[k] = records with pnum k (1..n); records whose pnum lies
  // outside 1..n are counted nowhere.
  const std::vector<int32_t>& Histogram() const { return PnumCounts; }
  int64_t Count() const { return Records; }
  // The accuracy statistics of the records so far.
  const TAccuracyTally& Tally() const { return Accuracy; }
  // The protocol lines; `sep` is the regional decimal separator. Shares are
  // count * 100 / records, F(5, 3); without records every share is 0.
  std::vector<std::string> Lines(const TLanguagePack& lang, char sep) const;

 private:
  TAccuracyTally Accuracy;
  std::vector<int32_t> PnumCounts;
  int64_t Records = 0;
};
