// resultor: the point averager. It averages the measurements of one reference
// direction (the reference point and the corresponding point of every other scan),
// rejecting distance outliers one at a time, into one TPoleResRec.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "common/HugePages.h"
#include "scan/Scan.h"

struct TMeanerInput {
  Extended X = 0;
  Extended Y = 0;
  Extended Z = 0;
  Extended D = 0;
  Extended W = 0;
  Extended Ze = 0;
  Extended I = 0;
};

// Packed like the scan point: TExt10 values, the two integers after them where they
// are aligned without padding, 108 bytes instead of 192; a run keeps one per reference
// point. The polar deviations still come before the Cartesian ones.
struct TPoleResRec {
  TExt10 X;
  TExt10 Y;
  TExt10 Z;
  TExt10 sD;
  TExt10 sW;
  TExt10 sZe;
  TExt10 sX;
  TExt10 sY;
  TExt10 sZ;
  TExt10 sI;
  int32_t I = 0;
  int32_t pnum = 0;
};
static_assert(sizeof(TPoleResRec) == 108 && alignof(TPoleResRec) == 4);

using TPoleRes = std::vector<TPoleResRec, THugePageAllocator<TPoleResRec>>;

TMeanerInput PoleToMeanerInput(const TPoleRec& point);

class TMeaner {
 public:
  // A negative limit is taken as 0.
  explicit TMeaner(Extended maxDistCorr);
  void AddPoint(const TMeanerInput& input);
  // AddPoint(PoleToMeanerInput(point)) without the copy through a temporary.
  void AddPole(const TPoleRec& point);
  void ComputeResult(TPoleResRec& result);
  void Reset();

  std::vector<TMeanerInput> Points;
  Extended MaxDistCorr;
};
