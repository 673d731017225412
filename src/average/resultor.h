// resultor: the point averager. It averages the measurements of one reference
// direction (the reference point and the corresponding point of every other scan),
// rejecting distance outliers one at a time, into one TPoleResRec.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "scan/balik.h"

struct TMeanerInput {
  Extended X = 0;
  Extended Y = 0;
  Extended Z = 0;
  Extended D = 0;
  Extended W = 0;
  Extended Ze = 0;
  Extended I = 0;
};

struct TPoleResRec {
  Extended X = 0;
  Extended Y = 0;
  Extended Z = 0;
  Extended sD = 0;
  Extended sW = 0;
  Extended sZe = 0;
  Extended sX = 0;
  Extended sY = 0;
  Extended sZ = 0;
  int32_t I = 0;
  Extended sI = 0;
  int32_t pnum = 0;
};

using TPoleRes = std::vector<TPoleResRec>;

TMeanerInput PoleToMeanerInput(const TPoleRec& point);

class TMeaner {
public:
  // A negative limit is taken as 0.
  explicit TMeaner(Extended maxDistCorr);
  void AddPoint(const TMeanerInput& input);
  void ComputeResult(TPoleResRec& result);
  void Reset();

  std::vector<TMeanerInput> Points;
  Extended MaxDistCorr;
};
