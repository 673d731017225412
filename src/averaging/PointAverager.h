// The point averager. It averages the measurements of one reference
// direction (the reference point and the corresponding point of every other scan),
// rejecting distance outliers one at a time, into one TAveragedPoint.
#pragma once

#include <cstdint>
#include <vector>

#include "common/Extended.h"
#include "common/HugePages.h"
#include "scan/Scan.h"

struct TMeasurement {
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
struct TAveragedPoint {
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
static_assert(sizeof(TAveragedPoint) == 108 && alignof(TAveragedPoint) == 4);

using TAveragedPoints = std::vector<TAveragedPoint, THugePageAllocator<TAveragedPoint>>;

TMeasurement MeasurementOf(const TScanPoint& point);

class TPointAverager {
 public:
  // A negative limit is taken as 0.
  explicit TPointAverager(Extended maxDistCorr);
  void AddPoint(const TMeasurement& input);
  // AddPoint(MeasurementOf(point)) without the copy through a temporary.
  void AddScanPoint(const TScanPoint& point);
  // The same with the point's distance given (d == point.D()), computed once by the run.
  void AddScanPoint(const TScanPoint& point, Extended d);
  void ComputeResult(TAveragedPoint& result);
  void Reset();

  std::vector<TMeasurement> Points;
  Extended MaxDistCorr;
};
